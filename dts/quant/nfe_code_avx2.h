// NfeBlockQuantizer::quantize on four quotients at once, for the AVX2 loops
// that code many samples or many scales: each lane rounds half to even (the
// scalar quantiser adds and removes 2^52 with the quotient's sign below 2^52
// in magnitude, which is the same rounding, and leaves larger quotients
// as they are, as rounding does), then clamps to the lowest code, to the
// highest, and NaN to 0, so every lane gives the scalar code (as a double)
// bit for bit, except that a code of 0 may come out as -0 (from a quotient in
// [-0.5, 0]), which dequantises to a zero that leaves every sum and square the
// same.
#pragma once

#include <immintrin.h>

namespace tq::dts {

__attribute__((target("avx2"))) inline __m256d nfe_codes_avx2(__m256d quotient, __m256d lowest, __m256d highest) {
    __m256d code = _mm256_round_pd(quotient, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // max(lowest, code) and min(highest, code) return `code` itself when it
    // is NaN (the second operand), so NaN reaches the last step unchanged.
    code = _mm256_min_pd(highest, _mm256_max_pd(lowest, code));
    return _mm256_andnot_pd(_mm256_cmp_pd(code, code, _CMP_UNORD_Q), code);
}

}  // namespace tq::dts
