// AVX2 kernel: four rows per register, one row per lane. For rows i..i+3 and
// a column pair (j, j+1), two 256-bit loads each join two 128-bit row pieces
// (rows i and i+2, rows i+1 and i+3); unpacking them gives column j and
// column j+1 of the four rows, which are multiplied by broadcast v[j] and
// v[j+1] and added, so each lane adds its own row's products in ascending
// column order, exactly as the scalar kernel does. Compiled for AVX2 in this
// function only, without FMA: a fused multiply-add would round differently.
#include <immintrin.h>

#include "dts/qmf/qmf_kernels.h"

namespace tq::dts {

__attribute__((target("avx2"))) double* polyphase_kernel_avx2(double* out, const double* matrix,
                                                              const double* vector) {
    constexpr std::size_t n = kQmfBands;
    constexpr std::size_t kRowsPerPass = 16;  // four independent accumulators
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0;
    for (std::size_t i0 = 0; i0 < n; i0 += kRowsPerPass) {
        __m256d acc[kRowsPerPass / 4];
        for (auto& a : acc) a = _mm256_setzero_pd();
        for (std::size_t j = 0; j < n; j += 2) {
            const __m256d v0 = _mm256_broadcast_sd(vector + j);
            const __m256d v1 = _mm256_broadcast_sd(vector + j + 1);
            for (std::size_t g = 0; g < kRowsPerPass / 4; ++g) {
                const double* row = matrix + (i0 + 4 * g) * n + j;
                // a = [r0[j], r0[j+1], r2[j], r2[j+1]], b = [r1[j], r1[j+1], r3[j], r3[j+1]]
                const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(row)),
                                                       _mm_loadu_pd(row + 2 * n), 1);
                const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(row + n)),
                                                       _mm_loadu_pd(row + 3 * n), 1);
                acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(_mm256_unpacklo_pd(a, b), v0));
                acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(_mm256_unpackhi_pd(a, b), v1));
            }
        }
        for (std::size_t g = 0; g < kRowsPerPass / 4; ++g) _mm256_storeu_pd(out + i0 + 4 * g, acc[g]);
    }
    return out;
}

// The frame runs matrix by matrix (k outermost), so each 8 KB matrix is read
// from memory once per frame and then served from the first-level cache to
// all 32 time slots; every register load of a matrix column feeds four time
// slots, and every broadcast sample feeds two groups of four rows. The
// running totals over k live in `out`, which starts at +0.0, and each total
// takes its scaled product for k = 0, 1, ..., 15 in that order, as before.
__attribute__((target("avx2"))) void qmf_frame_avx2(double* out, const double* lanes, double gain,
                                                    const double* blocks) {
    constexpr std::size_t n = kQmfBands;
    constexpr std::size_t kSlots = 32;
    constexpr std::size_t kMatrices = 16;
    constexpr std::size_t kSlotsPerPass = 4;
    constexpr std::size_t kGroupsPerPass = 2;             // eight rows
    constexpr std::size_t kGroupStride = n * 4;           // one group of four rows, all columns
    constexpr std::size_t kMatrixStride = 8 * kGroupStride;
    const __m256d gain_v = _mm256_set1_pd(gain);
    for (std::size_t i = 0; i < kSlots * n; ++i) out[i] = 0.0;
    for (std::size_t k = 0; k < kMatrices; ++k) {
        for (std::size_t g0 = 0; g0 < 8; g0 += kGroupsPerPass) {
            const double* m = lanes + k * kMatrixStride + g0 * kGroupStride;
            for (std::size_t t = 0; t < kSlots; t += kSlotsPerPass) {
                const double* v = blocks + (kMatrices - 1 + t - k) * n;  // slot t; slot t + s is v + s * n
                __m256d p[kSlotsPerPass][kGroupsPerPass];
                for (auto& slot : p) {
                    for (auto& g : slot) g = _mm256_setzero_pd();
                }
                for (std::size_t j = 0; j < n; ++j) {
                    __m256d b[kSlotsPerPass];
                    for (std::size_t s = 0; s < kSlotsPerPass; ++s) b[s] = _mm256_broadcast_sd(v + s * n + j);
                    for (std::size_t g = 0; g < kGroupsPerPass; ++g) {
                        const __m256d column = _mm256_load_pd(m + g * kGroupStride + j * 4);
                        for (std::size_t s = 0; s < kSlotsPerPass; ++s) {
                            p[s][g] = _mm256_add_pd(p[s][g], _mm256_mul_pd(column, b[s]));
                        }
                    }
                }
                for (std::size_t s = 0; s < kSlotsPerPass; ++s) {
                    for (std::size_t g = 0; g < kGroupsPerPass; ++g) {
                        double* total = out + (t + s) * n + 4 * (g0 + g);
                        _mm256_storeu_pd(total, _mm256_add_pd(_mm256_loadu_pd(total), _mm256_mul_pd(p[s][g], gain_v)));
                    }
                }
            }
        }
    }
}

}  // namespace tq::dts
