// NfeBlockQuantizer::quantize on four quotients at once, for the AVX2 loops
// that code many samples or many scales: each lane adds and removes 2^52
// with the quotient's sign below 2^52 in magnitude (as round_half_even),
// then clamps to the lowest code, to the highest, and NaN to 0, written as
// selects, so every lane gives the scalar code (as a double) bit for bit,
// except that a code of 0 may come out as -0.
#pragma once

#include <immintrin.h>

namespace tq::dts {

__attribute__((target("avx2"))) inline __m256d nfe_codes_avx2(__m256d quotient, __m256d lowest, __m256d highest) {
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    const __m256d sign_bit = _mm256_set1_pd(-0.0);
    const __m256d shift = _mm256_or_pd(two52, _mm256_and_pd(sign_bit, quotient));
    const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(quotient, shift), shift);
    const __m256d small = _mm256_cmp_pd(_mm256_andnot_pd(sign_bit, quotient), two52, _CMP_LT_OQ);
    __m256d code = _mm256_or_pd(_mm256_and_pd(small, rounded), _mm256_andnot_pd(small, quotient));
    const __m256d below = _mm256_cmp_pd(code, lowest, _CMP_LT_OQ);
    code = _mm256_or_pd(_mm256_and_pd(below, lowest), _mm256_andnot_pd(below, code));
    const __m256d above = _mm256_cmp_pd(code, highest, _CMP_GT_OQ);
    code = _mm256_or_pd(_mm256_and_pd(above, highest), _mm256_andnot_pd(above, code));
    return _mm256_andnot_pd(_mm256_cmp_pd(code, code, _CMP_UNORD_Q), code);
}

}  // namespace tq::dts
