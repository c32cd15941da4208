// SSE2 kernel: two rows per register, one row per lane. For a row pair (i, i+1)
// and a column pair (j, j+1), the two rows' products come from two multiplies
// of the contiguous row pieces by (v[j], v[j+1]); unpacking regroups them by
// column, so each lane adds the products of its own row in ascending column
// order, exactly as the scalar kernel does.
#include <emmintrin.h>

#include "dts/qmf/qmf_kernels.h"

namespace tq::dts {

__attribute__((target("sse2"))) double* polyphase_kernel_sse2(double* out, const double* matrix,
                                                              const double* vector) {
    constexpr std::size_t n = kQmfBands;
    constexpr std::size_t kRowsPerPass = 8;  // four independent accumulators
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0;
    for (std::size_t i0 = 0; i0 < n; i0 += kRowsPerPass) {
        __m128d acc[kRowsPerPass / 2];
        for (auto& a : acc) a = _mm_setzero_pd();
        for (std::size_t j = 0; j < n; j += 2) {
            const __m128d v = _mm_loadu_pd(vector + j);
            for (std::size_t p = 0; p < kRowsPerPass / 2; ++p) {
                const double* row = matrix + (i0 + 2 * p) * n + j;
                const __m128d even = _mm_mul_pd(_mm_loadu_pd(row), v);     // rows i: cols j, j+1
                const __m128d odd = _mm_mul_pd(_mm_loadu_pd(row + n), v);  // row i+1: cols j, j+1
                acc[p] = _mm_add_pd(acc[p], _mm_unpacklo_pd(even, odd));   // column j
                acc[p] = _mm_add_pd(acc[p], _mm_unpackhi_pd(even, odd));   // column j+1
            }
        }
        for (std::size_t p = 0; p < kRowsPerPass / 2; ++p) _mm_storeu_pd(out + i0 + 2 * p, acc[p]);
    }
    return out;
}

}  // namespace tq::dts
