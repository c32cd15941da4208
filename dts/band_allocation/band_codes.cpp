#include "dts/band_allocation/band_codes.h"

#include <immintrin.h>

#include "dts/quant/nfe_code_avx2.h"
#include "platform/cpu_features.h"

namespace tq::dts {

void band_codes_plain(const double* samples, const QuantizerChoice& q, std::int32_t* codes) {
    const NfeBlockQuantizer quantizer(q);
    for (std::uint32_t i = 0; i < kCodesPerSubband; ++i) codes[i] = quantizer.quantize(samples[i]);
}

// Each lane divides by the scaled step and rounds and clamps as quantize()
// does; the codes are whole numbers within +-2^22, so the conversion to
// 32 bits is exact (a code of -0 becomes 0).
__attribute__((target("avx2"))) void band_codes_avx2(const double* samples, const QuantizerChoice& q,
                                                     std::int32_t* codes) {
    const NfeBlockQuantizer quantizer(q);
    if (!quantizer.coded()) {
        for (std::uint32_t i = 0; i < kCodesPerSubband; ++i) codes[i] = 0;
        return;
    }
    const double half = static_cast<double>(std::int64_t{1} << (q.abits - 4));
    const __m256d lowest = _mm256_set1_pd(-half), highest = _mm256_set1_pd(half - 1.0);
    const __m256d step = _mm256_set1_pd(quantizer.scaled_step());
    for (std::uint32_t i = 0; i < kCodesPerSubband; i += 4) {
        const __m256d code = nfe_codes_avx2(_mm256_div_pd(_mm256_loadu_pd(samples + i), step), lowest, highest);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), _mm256_cvtpd_epi32(code));
    }
}

void band_codes(const double* samples, const QuantizerChoice& q, std::int32_t* codes) {
    static const bool avx2 = platform::cpu_has_avx2();
    if (avx2)
        band_codes_avx2(samples, q, codes);
    else
        band_codes_plain(samples, q, codes);
}

}  // namespace tq::dts
