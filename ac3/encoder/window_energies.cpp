#include "ac3/encoder/window_energies.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace tq::ac3 {
namespace {

// Rows of four doubles in GCC's generic vectors: each lane gets the scalar
// operations exactly (no contraction).
using Row4 = double __attribute__((vector_size(32)));
using Lanes4 = long long __attribute__((vector_size(32)));

constexpr std::size_t k_hops_in_window = k_energy_window / k_energy_hop;
// Hops held on the stack; a longer sound takes the heap.
constexpr std::size_t k_stack_hops = 128;

[[gnu::always_inline]] inline void load(Row4& r, const double* p) { std::memcpy(&r, p, sizeof r); }

[[gnu::always_inline]] inline void store(double* p, const Row4& r) { std::memcpy(p, &r, sizeof r); }

// Each hop's squares summed in order: four hops side by side, lane j the
// hop h + j, its 16 samples read four at a time and turned so that each
// lane takes its own hop's next square.
[[gnu::always_inline]] inline void hop_energies(const double* x, std::size_t hops, double* out) {
    std::size_t h = 0;
    for (; h + 4 <= hops; h += 4) {
        const double* r = x + k_energy_hop * h;
        Row4 e = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < k_energy_hop; i += 4) {
            Row4 a, b, c, d;
            load(a, r + i);
            load(b, r + k_energy_hop + i);
            load(c, r + 2 * k_energy_hop + i);
            load(d, r + 3 * k_energy_hop + i);
            const Row4 qa = a * a, qb = b * b, qc = c * c, qd = d * d;
            const Row4 ab_even = __builtin_shuffle(qa, qb, Lanes4{0, 4, 2, 6});
            const Row4 ab_odd = __builtin_shuffle(qa, qb, Lanes4{1, 5, 3, 7});
            const Row4 cd_even = __builtin_shuffle(qc, qd, Lanes4{0, 4, 2, 6});
            const Row4 cd_odd = __builtin_shuffle(qc, qd, Lanes4{1, 5, 3, 7});
            e += __builtin_shuffle(ab_even, cd_even, Lanes4{0, 1, 4, 5});
            e += __builtin_shuffle(ab_odd, cd_odd, Lanes4{0, 1, 4, 5});
            e += __builtin_shuffle(ab_even, cd_even, Lanes4{2, 3, 6, 7});
            e += __builtin_shuffle(ab_odd, cd_odd, Lanes4{2, 3, 6, 7});
        }
        store(out + h, e);
    }
    for (; h < hops; ++h) {
        double e = 0.0;
        for (std::size_t i = 0; i < k_energy_hop; ++i) e += x[k_energy_hop * h + i] * x[k_energy_hop * h + i];
        out[h] = e;
    }
}

// Each window's hops summed in order, four windows side by side, and added
// to `windows`.
[[gnu::always_inline]] inline void add_windows(const double* hops, std::size_t count, double* windows) {
    std::size_t w = 0;
    for (; w + 4 <= count; w += 4) {
        Row4 e = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t h = 0; h < k_hops_in_window; ++h) {
            Row4 r;
            load(r, hops + w + h);
            e += r;
        }
        Row4 sum;
        load(sum, windows + w);
        sum += e;
        store(windows + w, sum);
    }
    for (; w < count; ++w) {
        double e = 0.0;
        for (std::size_t h = w; h < w + k_hops_in_window; ++h) e += hops[h];
        windows[w] += e;
    }
}

[[gnu::always_inline]] inline void add_body(std::span<const double> x, std::span<double> windows) {
    const std::size_t hops = x.size() / k_energy_hop;
    double on_stack[k_stack_hops];
    std::vector<double> on_heap;
    double* hop = on_stack;
    if (hops > k_stack_hops) {
        on_heap.resize(hops);
        hop = on_heap.data();
    }
    hop_energies(x.data(), hops, hop);
    add_windows(hop, windows.size(), windows.data());
}

void add_generic(std::span<const double> x, std::span<double> windows) { add_body(x, windows); }

// The same operations in AVX registers: the same bits.
[[gnu::target("avx2")]] void add_avx2(std::span<const double> x, std::span<double> windows) {
    add_body(x, windows);
}

}  // namespace

void add_window_energies(std::span<const double> x, std::span<double> windows, DctKernel kernel) {
    if (windows.size() != energy_windows(x.size())) throw std::invalid_argument("window energies: wrong window count");
    if (kernel == DctKernel::avx2) {
        add_avx2(x, windows);
    } else {
        add_generic(x, windows);
    }
}

void add_window_energies(std::span<const double> x, std::span<double> windows) {
    add_window_energies(x, windows, selected_kernel());
}

}  // namespace tq::ac3
