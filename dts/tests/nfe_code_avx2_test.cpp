// The AVX2 code of a quotient: round half to even, clamp, NaN to 0.
#include <gtest/gtest.h>

#include <immintrin.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dts/quant/nfe_code_avx2.h"
#include "platform/cpu_features.h"

namespace {

__attribute__((target("avx2"))) void codes_of(const double* q, double lowest, double highest, double* out) {
    _mm256_storeu_pd(out, tq::dts::nfe_codes_avx2(_mm256_loadu_pd(q), _mm256_set1_pd(lowest), _mm256_set1_pd(highest)));
}

// The scalar quantiser's rule written out: add and remove 2^52 with the
// quotient's sign below 2^52 in magnitude, then the clamps, NaN to 0.
double scalar_code(double q, double lowest, double highest) {
    const double shift = std::copysign(4503599627370496.0, q);
    double code = std::fabs(q) < 4503599627370496.0 ? (q + shift) - shift : q;
    code = code < lowest ? lowest : code;
    code = code > highest ? highest : code;
    return code != code ? 0.0 : code;
}

TEST(NfeCodeAvx2, CodesAreTheScalarOnesUpToTheSignOfZero) {
    if (!tq::platform::cpu_has_avx2()) GTEST_SKIP() << "the processor has no AVX2";
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> quotients = {
        0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 0.49999999999999994, -0.49999999999999994, 1.5, -1.5, 2.5, -2.5,
        3.5000000000000004, -7.499999999999999, 127.5, -128.5, 126.5, -127.5, 1e9, -1e9, 4503599627370495.5,
        -4503599627370497.0, 9007199254740993.0, inf, -inf, nan, -nan, 5e-324, -5e-324, 1e-300};
    const double lowest = -128.0, highest = 127.0;
    for (std::size_t i = 0; i < quotients.size(); i += 4) {
        double q[4] = {0.0, 0.0, 0.0, 0.0}, got[4];
        for (std::size_t k = 0; k < 4 && i + k < quotients.size(); ++k) q[k] = quotients[i + k];
        codes_of(q, lowest, highest, got);
        for (std::size_t k = 0; k < 4; ++k) {
            const double want = scalar_code(q[k], lowest, highest);
            EXPECT_EQ(got[k], want) << "quotient " << q[k];  // == : a zero of either sign
            EXPECT_FALSE(std::isnan(got[k]));
        }
    }
}

}  // namespace
