#include "dts/band_allocation/band_codes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "platform/cpu_features.h"

namespace {

using namespace tq::dts;

// Samples that reach every branch of the quantiser: random magnitudes from
// far below one step to far beyond the code range, exact half steps (ties to
// even), signed zeros, NaN, infinities and subnormals.
std::vector<double> awkward_samples(const QuantizerChoice& q, std::uint32_t seed) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> x = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf,
                             std::numeric_limits<double>::denorm_min(), -1e300, 1e300};
    for (double k : {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 1e6 + 0.5, -1e6 - 0.5})
        x.push_back(k * q.scaled_step);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> exponent(-30.0, 30.0), unit(-1.0, 1.0);
    for (int i = 0; i < 64; ++i) x.push_back(unit(random) * std::exp2(exponent(random)) * q.scaled_step);
    while (x.size() % kCodesPerSubband != 0) x.push_back(unit(random));
    return x;
}

// The plain codes are the quantiser's, sample by sample; the AVX2 codes and
// the chosen form's are the plain ones.
TEST(BandCodes, AvxAndPlainAreTheQuantiser) {
    const bool avx2 = tq::platform::cpu_has_avx2();
    std::uint32_t seed = 1;
    for (std::uint8_t abits = 8; abits <= 26; ++abits) {
        for (std::uint8_t scale : {0, 1, 31, 62}) {
            const QuantizerChoice q = make_quantizer_choice(abits, scale);
            const std::vector<double> x = awkward_samples(q, seed++);
            for (std::size_t at = 0; at < x.size(); at += kCodesPerSubband) {
                std::int32_t plain[kCodesPerSubband], chosen[kCodesPerSubband];
                band_codes_plain(x.data() + at, q, plain);
                band_codes(x.data() + at, q, chosen);
                for (std::uint32_t i = 0; i < kCodesPerSubband; ++i) {
                    SCOPED_TRACE(::testing::Message() << "ABITS " << int{abits} << " scale " << int{scale} << " x "
                                                      << x[at + i]);
                    ASSERT_EQ(plain[i], nfe_quantize(x[at + i], q));
                    ASSERT_EQ(chosen[i], plain[i]);
                }
                if (!avx2) continue;
                std::int32_t wide[kCodesPerSubband];
                band_codes_avx2(x.data() + at, q, wide);
                for (std::uint32_t i = 0; i < kCodesPerSubband; ++i)
                    ASSERT_EQ(wide[i], plain[i]) << "ABITS " << int{abits} << " x " << x[at + i];
            }
        }
    }
    // An uncoded band codes nothing.
    const double x[kCodesPerSubband] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::int32_t codes[kCodesPerSubband] = {9, 9, 9, 9, 9, 9, 9, 9};
    band_codes(x, QuantizerChoice{}, codes);
    for (std::int32_t c : codes) EXPECT_EQ(c, 0);
    if (!avx2) GTEST_SKIP() << "no AVX2 on this processor: only the plain form was checked";
}

}  // namespace
