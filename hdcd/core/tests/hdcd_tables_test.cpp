// The Peak Extend and Low-Level Gain tables against their published anchors
// and the segment lines of the expansion curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "hdcd/core/hdcd_tables.h"

namespace {

using tq::hdcd::kLowLevelGainSize;
using tq::hdcd::kPeakExtendSize;

// Checks the Peak Extend table, indexed by magnitude minus 22913 over magnitudes 22913 to 32768,
// and the Low-Level Gain table, indexed by attenuation in 1/256 dB steps. Beyond a fixed size and
// a few anchor entries, every Peak Extend entry is compared against a piecewise line built from
// the segment list, and every gain entry against a closed-form power of ten. A regenerated table
// must therefore match both the anchors and the whole curve.
TEST(HdcdTables, PeakExtendHasItsSizeAnchorsAndFollowsTheSegmentLines) {
    EXPECT_EQ(kPeakExtendSize, 9856);
    const std::uint32_t* table = tq::hdcd::peak_extend_table();
    EXPECT_EQ(table[22913 - 22913], 0x2CC08300u);
    EXPECT_EQ(table[32767 - 22913], 0x7FF38000u);
    // 32768 - 22913 = 9855 is the last index of the 9856 entries.
    EXPECT_EQ(table[32768 - 22913], 0x80000000u);

    // The curve's segments as published: first magnitude, entry there, rise per step in units of 2^8.
    struct Segment {
        int from;
        std::int64_t entry;
        std::int64_t step;
    };
    const Segment segments[] = {
        {22913, 0x2CC08300, 131},  {23424, 0x2DC60000, 135},  {24448, 0x2FE20000, 150},
        {25472, 0x3239FF00, 165},  {25984, 0x3383FF00, 168},  {26496, 0x34D40000, 187},
        {27008, 0x364A0000, 192},  {27520, 0x37CA0000, 216},  {28032, 0x3979FF00, 234},
        {28544, 0x3B4E0000, 256},  {29056, 0x3D4E0000, 290},  {29568, 0x3F91FF00, 340},
        {30080, 0x4239FF00, 414},  {30592, 0x4575FF00, 484},  {30848, 0x4759FF00, 576},
        {31104, 0x4999FF00, 692},  {31232, 0x4AF40000, 716},  {31360, 0x4C59FF00, 888},
        {31488, 0x4E15FF00, 1024}, {31616, 0x5015FF00, 1144}, {31680, 0x51340000, 1384},
        {31744, 0x528E0000, 1472}, {31808, 0x53FDFF00, 1888}, {31872, 0x55D5FF00, 2208},
        {31936, 0x57FDFF00, 2688}, {32000, 0x5A9DFF00, 3080}, {32064, 0x5DA00000, 3200},
    };
    int s = 0;
    std::uint32_t previous = 0;
    for (int magnitude = 22913; magnitude <= 32768; ++magnitude) {
        // Advances to the last segment starting at or before the magnitude; magnitudes only rise,
        // so s never moves back.
        while (s + 1 < 27 && segments[s + 1].from <= magnitude) {
            ++s;
        }
        // For magnitude 23000 in the first segment this is 0x2CC08300 + 87 * 131 * 256 =
        // 0x2CC08300 + 2917632.
        const std::int64_t line = segments[s].entry + (magnitude - segments[s].from) * segments[s].step * 256;
        const std::uint32_t entry = table[magnitude - 22913];
        ASSERT_LE(std::llabs(static_cast<std::int64_t>(entry) - line), 256) << "magnitude " << magnitude;
        // The low byte must be zero, so entries move in steps of 256, and the tolerance above is
        // one such step.
        ASSERT_EQ(entry & 0xFFu, 0u) << "magnitude " << magnitude;
        ASSERT_GT(entry, previous) << "magnitude " << magnitude;
        ASSERT_GT(static_cast<std::int64_t>(entry), static_cast<std::int64_t>(magnitude) * 32768)
            << "expansion never falls below unity; magnitude " << magnitude;
        previous = entry;
    }
}

TEST(HdcdTables, LowLevelGainHasItsSizeAndAnchors) {
    EXPECT_EQ(kLowLevelGainSize, 1921);
    const std::int32_t* gain = tq::hdcd::low_level_gain_table();
    EXPECT_EQ(gain[0], 0x800000);
    EXPECT_EQ(gain[128], 0x78D6FC);
    EXPECT_EQ(gain[1920], 0x35FA26);
    // Starts at 1 because each entry is compared with the one before; gain[0] is 2^23 = 8388608,
    // the zero-attenuation value of the formula below.
    for (int i = 1; i < kLowLevelGainSize; ++i) {
        ASSERT_LT(gain[i], gain[i - 1]) << i;
        // i/256 dB of attenuation, to within the single-precision rounding.
        const double expected = 8388608.0 * std::pow(10.0, -i / 5120.0);
        ASSERT_NEAR(gain[i], expected, 1.5) << i;
    }
}

}  // namespace
