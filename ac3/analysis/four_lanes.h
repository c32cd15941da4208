// Four doubles side by side in one of GCC's generic vectors: one AVX
// register in a function built for AVX2, two SSE2 registers in the plain
// build. Each lane gets the scalar operations exactly (the project builds
// without contraction), so a kernel written on them gives the plain code's
// bits in either build.
#pragma once

namespace tq::ac3 {

using Row4 = double __attribute__((vector_size(32)));
// Lane choices for shuffling two Row4 (0..3 the first's lanes, 4..7 the
// second's).
using Lanes4 = long long __attribute__((vector_size(32)));

// Four rows of four turned into four columns: out[i][j] = in[j][i]. (Rows go
// in and out by reference: passing AVX vectors by value would depend on the
// build's calling convention.)
[[gnu::always_inline]] inline void transpose(const Row4 (&in)[4], Row4 (&out)[4]) {
    const Row4 t0 = __builtin_shuffle(in[0], in[1], Lanes4{0, 4, 2, 6});
    const Row4 t1 = __builtin_shuffle(in[0], in[1], Lanes4{1, 5, 3, 7});
    const Row4 t2 = __builtin_shuffle(in[2], in[3], Lanes4{0, 4, 2, 6});
    const Row4 t3 = __builtin_shuffle(in[2], in[3], Lanes4{1, 5, 3, 7});
    out[0] = __builtin_shuffle(t0, t2, Lanes4{0, 1, 4, 5});
    out[1] = __builtin_shuffle(t1, t3, Lanes4{0, 1, 4, 5});
    out[2] = __builtin_shuffle(t0, t2, Lanes4{2, 3, 6, 7});
    out[3] = __builtin_shuffle(t1, t3, Lanes4{2, 3, 6, 7});
}

}  // namespace tq::ac3
