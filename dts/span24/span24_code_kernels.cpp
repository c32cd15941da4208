#include "dts/span24/span24_code_kernels.h"

#include <immintrin.h>

#include "dts/quant/nfe_code_avx2.h"
#include "platform/cpu_features.h"

namespace tq::dts {

void code_block_samples_plain(const double* x, std::size_t n, const NfeBlockQuantizer& q, std::int32_t* codes,
                              double* squares) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t code = q.quantize(x[i]);
        const double e = x[i] - q.dequantize(code);
        codes[i] = code;
        squares[i] = e * e;
    }
}

// Four samples per step: the quotient divided as the scalar form divides it,
// coded by nfe_codes_avx2, dequantised with the same product. A code of -0
// dequantises to -0, which leaves the same difference and square as +0; it
// converts to the integer 0. The last n % 4 samples take the plain form.
__attribute__((target("avx2"))) void code_block_samples_avx2(const double* x, std::size_t n,
                                                             const NfeBlockQuantizer& q, std::int32_t* codes,
                                                             double* squares) {
    if (!q.coded()) {
        code_block_samples_plain(x, n, q, codes, squares);
        return;
    }
    const __m256d d = _mm256_set1_pd(q.scaled_step());
    const __m256d lowest = _mm256_set1_pd(q.lowest()), highest = _mm256_set1_pd(q.highest());
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        const __m256d code = nfe_codes_avx2(_mm256_div_pd(v, d), lowest, highest);
        const __m256d e = _mm256_sub_pd(v, _mm256_mul_pd(code, d));
        _mm256_storeu_pd(squares + i, _mm256_mul_pd(e, e));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), _mm256_cvtpd_epi32(code));
    }
    // Leave the upper register halves clean before any plain code runs (the
    // compiler omits this on a tail call): a dirty state slows later SSE code.
    _mm256_zeroupper();
    if (i < n) code_block_samples_plain(x + i, n - i, q, codes + i, squares + i);
}

void code_block_samples(const double* x, std::size_t n, const NfeBlockQuantizer& q, std::int32_t* codes,
                        double* squares) {
    static const bool avx2 = platform::cpu_has_avx2();
    if (avx2) {
        code_block_samples_avx2(x, n, q, codes, squares);
    } else {
        code_block_samples_plain(x, n, q, codes, squares);
    }
}

}  // namespace tq::dts
