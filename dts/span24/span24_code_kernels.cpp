#include "dts/span24/span24_code_kernels.h"

#include <immintrin.h>

#include "dts/quant/nfe_code_avx2.h"
#include "platform/cpu_features.h"

namespace tq::dts {

void span24_code_samples_plain(const double* x, const NfeBlockQuantizer& first, const NfeBlockQuantizer& second,
                               std::size_t split, Span24SampleCoding& out) {
    for (std::size_t n = 0; n < 24; ++n) {
        const NfeBlockQuantizer& use = n < split ? first : second;
        const std::int32_t code = use.quantize(x[n]);
        const double e = x[n] - use.dequantize(code);
        out.codes[n] = code;
        out.squares[n] = e * e;
    }
}

// Four samples per step, all with one quantiser (the split falls on a multiple
// of 8): the quotient divided as the scalar form divides it, coded by
// nfe_codes_avx2, dequantised with the same product. A code of -0 dequantises
// to -0, which leaves the same difference and square as +0; it converts to the
// integer 0.
__attribute__((target("avx2"))) void span24_code_samples_avx2(const double* x, const NfeBlockQuantizer& first,
                                                              const NfeBlockQuantizer& second, std::size_t split,
                                                              Span24SampleCoding& out) {
    if (!first.coded() || (split < 24 && !second.coded())) {
        span24_code_samples_plain(x, first, second, split, out);
        return;
    }
    for (std::size_t n = 0; n < 24; n += 4) {
        const NfeBlockQuantizer& use = n < split ? first : second;
        const __m256d d = _mm256_set1_pd(use.scaled_step());
        const __m256d v = _mm256_loadu_pd(x + n);
        const __m256d code =
            nfe_codes_avx2(_mm256_div_pd(v, d), _mm256_set1_pd(use.lowest()), _mm256_set1_pd(use.highest()));
        const __m256d e = _mm256_sub_pd(v, _mm256_mul_pd(code, d));
        _mm256_storeu_pd(out.squares.data() + n, _mm256_mul_pd(e, e));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.codes.data() + n), _mm256_cvtpd_epi32(code));
    }
}

void span24_code_samples(const double* x, const NfeBlockQuantizer& first, const NfeBlockQuantizer& second,
                         std::size_t split, Span24SampleCoding& out) {
    static const bool avx2 = platform::cpu_has_avx2();
    if (avx2) {
        span24_code_samples_avx2(x, first, second, split, out);
    } else {
        span24_code_samples_plain(x, first, second, split, out);
    }
}

}  // namespace tq::dts
