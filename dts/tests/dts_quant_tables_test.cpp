// The embedded DTS tables against the copies of the standard's
// tables, and the facts the encoder relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "dts/quant/adpcm_vq_table.h"
#include "dts/quant/lossy_step_table.h"
#include "dts/quant/nfe_quantizer.h"
#include "dts/quant/scale_factor_tables.h"

namespace {

using namespace tq::dts;

// Reads whitespace-separated integers from TQ_DTS_TEST_DATA_DIR until the end or the first
// non-integer. A file that won't open records a failure and yields an empty vector, which the
// callers' size assertions then reject.
std::vector<long> read_integers(const std::string& name) {
    const std::string path = std::string(TQ_DTS_TEST_DATA_DIR) + "/" + name;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<long> values;
    long v = 0;
    while (in >> v) values.push_back(v);
    return values;
}

TEST(DtsTables, ScaleFactorsMatchTheReferenceFiles) {
    const auto six = read_integers("scale_factors_6bit.txt");
    const auto seven = read_integers("scale_factors_7bit.txt");
    // The sizes are asserted first, so the element loops never read past the shorter side.
    ASSERT_EQ(six.size(), kScaleFactors6Bit.size());
    ASSERT_EQ(seven.size(), kScaleFactors7Bit.size());
    for (std::size_t i = 0; i < six.size(); ++i) EXPECT_EQ(kScaleFactors6Bit[i], six[i]) << i;
    for (std::size_t i = 0; i < seven.size(); ++i) EXPECT_EQ(kScaleFactors7Bit[i], seven[i]) << i;
}

TEST(DtsTables, ScaleFactorAnchors) {
    const std::uint32_t first6[] = {1, 2, 2, 3, 3, 4, 6, 7, 10};
    for (std::size_t i = 0; i < std::size(first6); ++i) EXPECT_EQ(kScaleFactors6Bit[i], first6[i]);
    EXPECT_EQ(kScaleFactors6Bit[60], 5011872u);
    EXPECT_EQ(kScaleFactors6Bit[61], 6456542u);
    EXPECT_EQ(kScaleFactors6Bit[62], 8317638u);
    // The last 6-bit entry is 0, after the largest factor, 8317638.
    EXPECT_EQ(kScaleFactors6Bit[63], 0u);
    // About 2.2 dB a step where rounding no longer dominates.
    for (std::size_t i = 20; i < 62; ++i) {
        // The ratio of neighbours is taken in dB; for example entries 60 and 61 give 20 ×
        // log10(6456542 / 5011872) ≈ 2.2.
        const double db = 20.0 * std::log10(double(kScaleFactors6Bit[i + 1]) / kScaleFactors6Bit[i]);
        EXPECT_NEAR(db, 2.2, 0.05) << i;
    }

    const std::uint32_t first7[] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6, 7, 7, 8};
    for (std::size_t i = 0; i < std::size(first7); ++i) EXPECT_EQ(kScaleFactors7Bit[i], first7[i]);
    const std::uint32_t last7[] = {5011872, 5688529, 6456542, 7328245, 8317638, 0, 0, 0};
    for (std::size_t i = 0; i < std::size(last7); ++i) EXPECT_EQ(kScaleFactors7Bit[120 + i], last7[i]);
    // Every even 7-bit index holds the 6-bit entry at half that index; for example 7-bit entry 120
    // equals 6-bit entry 60, 5011872.
    for (std::size_t i = 0; i < 63; ++i) EXPECT_EQ(kScaleFactors7Bit[2 * i], kScaleFactors6Bit[i]) << i;
    for (std::size_t i = 0; i + 1 <= kMaxScaleIndex7Bit; ++i) EXPECT_LE(kScaleFactors7Bit[i], kScaleFactors7Bit[i + 1]);
}

TEST(DtsTables, PredictionCodebookMatchesTheReferenceFile) {
    const auto values = read_integers("adpcm_vq_4096x4.txt");
    ASSERT_EQ(values.size(), kAdpcmVqTable.size());
    // ASSERT stops at the first bad entry, so a wrong file gives one message rather than
    // thousands.
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(kAdpcmVqTable[i], values[i]) << "entry " << i;

    // The codebook is flat with four values per row, so row r starts at index 4 × r and the last
    // row, 4095, starts at 16380.
    const std::int16_t row0[] = {9928, -2618, -1093, -1263};
    const std::int16_t row4095[] = {8538, -6997, 5309, 453};
    for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_EQ(kAdpcmVqTable[j], row0[j]);
        EXPECT_EQ(kAdpcmVqTable[4095 * 4 + j], row4095[j]);
    }
}

TEST(DtsTables, LossyStepsAreTheNominalStepsOnA22BitGrid) {
    const double nominal[] = {0.0,     1.6,    1.0,    0.8,     0.59,    0.5,     0.42,   0.34,    0.19,
                              0.11,    0.06,   0.035,  0.019,   0.011,   0.0065,  0.004,  0.0025,  0.0014,
                              0.0008,  0.00045, 0.0003, 0.00017, 0.00008, 0.00004, 0.00002, 0.00001, 0.000005};
    ASSERT_EQ(std::size(nominal), kLossyStepCount);
    for (std::uint8_t a = 0; a < kLossyStepCount; ++a) {
        // Each entry is the nominal step scaled by 2^22 = 4194304 and rounded; for example 1.6
        // gives 6710886.4, stored as 6710886.
        EXPECT_EQ(kLossyStepQ22[a], static_cast<std::uint32_t>(std::llround(nominal[a] * 4194304.0))) << int(a);
        // lossy_step_size divides the stored integer back by 2^22, so it returns the grid value,
        // not the nominal one.
        EXPECT_EQ(lossy_step_size(a), kLossyStepQ22[a] / 4194304.0);
    }
    // The smallest step, 0.000005, becomes 21 on the grid, since 0.000005 × 4194304 ≈ 20.97.
    EXPECT_EQ(lossy_step_size(26), 21.0 / 4194304.0);
}

}  // namespace
