/*
 * Each listed row's prediction error is computed independently and written to its own slot of
 * `mse`. open_loop_mse sends whole groups of four rows to the AVX2 routine when asked and every
 * other row to row_mse. Both paths read the same inputs and give equal values.
 */
#include "dts/quant/open_loop_error.h"

#include <immintrin.h>

#include <cstddef>

#include "dts/quant/adpcm_vq_table.h"

namespace tq::dts {
namespace {

double row_mse(const double* x, std::uint32_t n, const std::int16_t* entry) {
    const double c0 = entry[0] / kAdpcmVqQ13Scale, c1 = entry[1] / kAdpcmVqQ13Scale;
    const double c2 = entry[2] / kAdpcmVqQ13Scale, c3 = entry[3] / kAdpcmVqQ13Scale;
    double sum = 0.0;
    // Starting at t = 4 makes x[t - 4] the earliest sample read.
    for (std::uint32_t t = 4; t < n; ++t) {
        const double e = x[t] - (c0 * x[t - 1] + c1 * x[t - 2] + c2 * x[t - 3] + c3 * x[t - 4]);
        sum += e * e;
    }
    return sum / static_cast<double>(n - 4);
}

// Four rows at once, compiled for AVX2 in this function only (no FMA: every
// product is rounded before it is added).
__attribute__((target("avx2"))) void four_rows_mse_avx2(const double* x, std::uint32_t n, const std::int16_t* table,
                                                        const std::uint32_t* rows, double* mse) {
    // Stored transposed, so c[j][lane] is tap j of that lane's row and each aligned load gives one
    // tap across four rows.
    alignas(32) double c[4][4];
    for (std::size_t lane = 0; lane < 4; ++lane) {
        const std::int16_t* entry = table + std::size_t{rows[lane]} * kAdpcmVqOrder;
        for (std::size_t j = 0; j < 4; ++j) c[j][lane] = entry[j] / kAdpcmVqQ13Scale;
    }
    const __m256d c0 = _mm256_load_pd(c[0]), c1 = _mm256_load_pd(c[1]);
    const __m256d c2 = _mm256_load_pd(c[2]), c3 = _mm256_load_pd(c[3]);
    __m256d sum = _mm256_setzero_pd();
    for (std::uint32_t t = 4; t < n; ++t) {
        // Partial sums are built c0 + c1, then c2, then c3, the left-to-right order row_mse
        // evaluates, so each lane matches it.
        __m256d p = _mm256_add_pd(_mm256_mul_pd(c0, _mm256_set1_pd(x[t - 1])), _mm256_mul_pd(c1, _mm256_set1_pd(x[t - 2])));
        p = _mm256_add_pd(p, _mm256_mul_pd(c2, _mm256_set1_pd(x[t - 3])));
        p = _mm256_add_pd(p, _mm256_mul_pd(c3, _mm256_set1_pd(x[t - 4])));
        const __m256d e = _mm256_sub_pd(_mm256_set1_pd(x[t]), p);
        sum = _mm256_add_pd(sum, _mm256_mul_pd(e, e));
    }
    _mm256_storeu_pd(mse, _mm256_div_pd(sum, _mm256_set1_pd(static_cast<double>(n - 4))));
}

}  // namespace

void open_loop_mse(const double* x, std::uint32_t n, const std::int16_t* table, const std::uint32_t* rows,
                   std::uint32_t count, double* mse, bool avx2) {
    std::uint32_t i = 0;
    if (avx2) {
        // Only whole groups of four; for example, count 10 sends rows 0..7 through two vector
        // calls and rows 8 and 9 through row_mse.
        for (; i + 4 <= count; i += 4) four_rows_mse_avx2(x, n, table, rows + i, mse + i);
    }
    for (; i < count; ++i) mse[i] = row_mse(x, n, table + std::size_t{rows[i]} * kAdpcmVqOrder);
}

}  // namespace tq::dts
