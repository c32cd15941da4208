/*
 * Checks the 512-tap prototype against a reference text file, one value per line, compared
 * exactly, and checks the table's stated properties: antisymmetry, no zero taps, the peak, sample
 * taps and energy. It also checks which tolerances validate_qmf_prototype accepts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "dts/qmf/qmf_prototype.h"

namespace {

using tq::dts::kQmfPrototypeTaps;
using tq::dts::qmf_prototype;

TEST(QmfPrototype, MatchesTheStandardsTable) {
    const std::string path = std::string(TQ_DTS_TEST_DATA_DIR) + "/qmf_prototype_perfect.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::vector<double> reference;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines are skipped, so a trailing newline adds no tap.
        if (!line.empty()) reference.push_back(std::stod(line));
    }
    ASSERT_EQ(reference.size(), kQmfPrototypeTaps);
    const auto& c = qmf_prototype();
    for (std::size_t n = 0; n < kQmfPrototypeTaps; ++n) EXPECT_EQ(c[n], reference[n]) << "tap " << n;
}

TEST(QmfPrototype, StatedFacts) {
    const auto& c = qmf_prototype();
    double sum_of_squares = 0.0;
    std::size_t peak_index = 0;
    for (std::size_t n = 0; n < kQmfPrototypeTaps; ++n) {
        // Taps pair from both ends: tap 0 is the negative of tap 511.
        EXPECT_EQ(c[n], -c[kQmfPrototypeTaps - 1 - n]) << "tap " << n;
        EXPECT_NE(c[n], 0.0) << "tap " << n;
        sum_of_squares += c[n] * c[n];
        // Strict > keeps the first of two equal magnitudes, so the peak is 255, not 256.
        if (std::fabs(c[n]) > std::fabs(c[peak_index])) peak_index = n;
    }
    EXPECT_EQ(peak_index, 255u);  // the first of the two equal peaks
    EXPECT_EQ(c[255], -0.018921516);
    EXPECT_EQ(c[256], 0.018921516);
    EXPECT_EQ(c[0], 1.1400332e-10);
    EXPECT_EQ(c[1], 7.1387421e-11);
    EXPECT_EQ(c[2], -8.3586796e-09);
    EXPECT_EQ(c[3], -2.5292966e-08);
    EXPECT_NEAR(sum_of_squares, 0.0156263, 0.5e-7);  // 6 significant digits

    EXPECT_TRUE(tq::dts::validate_qmf_prototype(1e-18));
    // Zero is accepted as a tolerance, while a negative or NaN tolerance must be rejected.
    EXPECT_TRUE(tq::dts::validate_qmf_prototype(0.0));
    EXPECT_FALSE(tq::dts::validate_qmf_prototype(-1.0));
    EXPECT_FALSE(tq::dts::validate_qmf_prototype(std::nan("")));
}

}  // namespace
