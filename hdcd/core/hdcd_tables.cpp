/*
 * Builds the two transfer tables on first use: Peak Extend from straight segments, Low-Level Gain
 * from powers of ten. Each accessor keeps its table in a function-local static, so it is built
 * once and the pointer stays valid for the program's life.
 */
#include "hdcd/core/hdcd_tables.h"

#include <array>
#include <cmath>

namespace tq::hdcd {

// Rows are {from, entry, step} in rising order of from, and the first starts at kPeakExtendFirst.
// Build_peak_extend relies on both.
const PeakExtendSegment kPeakExtendSegments[kPeakExtendSegmentCount] = {
    {22913, 0x2CC08300u, 131},  {23424, 0x2DC60000u, 135},  {24448, 0x2FE20000u, 150},
    {25472, 0x3239FF00u, 165},  {25984, 0x3383FF00u, 168},  {26496, 0x34D40000u, 187},
    {27008, 0x364A0000u, 192},  {27520, 0x37CA0000u, 216},  {28032, 0x3979FF00u, 234},
    {28544, 0x3B4E0000u, 256},  {29056, 0x3D4E0000u, 290},  {29568, 0x3F91FF00u, 340},
    {30080, 0x4239FF00u, 414},  {30592, 0x4575FF00u, 484},  {30848, 0x4759FF00u, 576},
    {31104, 0x4999FF00u, 692},  {31232, 0x4AF40000u, 716},  {31360, 0x4C59FF00u, 888},
    {31488, 0x4E15FF00u, 1024}, {31616, 0x5015FF00u, 1144}, {31680, 0x51340000u, 1384},
    {31744, 0x528E0000u, 1472}, {31808, 0x53FDFF00u, 1888}, {31872, 0x55D5FF00u, 2208},
    {31936, 0x57FDFF00u, 2688}, {32000, 0x5A9DFF00u, 3080}, {32064, 0x5DA00000u, 3200},
};

namespace {

// Every entry lies on its segment's line; the lines pass through the given
// anchors (22913, 32767 and 32768) exactly.
std::array<std::uint32_t, kPeakExtendSize> build_peak_extend() {
    std::array<std::uint32_t, kPeakExtendSize> table{};
    int segment = 0;
    // Magnitudes rise with i, so the segment index only moves forward. Example: magnitude 22914
    // lies in the first segment and gives 0x2CC08300 + 1 * 131 * 256 = 0x2CC10600.
    for (int i = 0; i < kPeakExtendSize; ++i) {
        const int magnitude = kPeakExtendFirst + i;
        while (segment + 1 < kPeakExtendSegmentCount && kPeakExtendSegments[segment + 1].from <= magnitude) {
            ++segment;
        }
        const PeakExtendSegment& s = kPeakExtendSegments[segment];
        table[static_cast<std::size_t>(i)] =
            s.entry + static_cast<std::uint32_t>(magnitude - s.from) * s.step * 256u;
    }
    return table;
}

// long double powl has one implementation on every processor, so the
// table is the same everywhere.
std::array<std::int32_t, kLowLevelGainSize> build_low_level_gain() {
    std::array<std::int32_t, kLowLevelGainSize> table{};
    for (int i = 0; i < kLowLevelGainSize; ++i) {
        // Rounding to float comes before scaling, so multiplying by 2^23 is exact in double and
        // floor only drops the fraction. Example: i = 0 gives the entry 8388608, which is unity.
        const float f = static_cast<float>(powl(10.0L, -static_cast<long double>(i) / 5120.0L));
        table[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::floor(8388608.0 * f));
    }
    return table;
}

}  // namespace

const std::uint32_t* peak_extend_table() {
    static const std::array<std::uint32_t, kPeakExtendSize> table = build_peak_extend();
    return table.data();
}

const std::int32_t* low_level_gain_table() {
    static const std::array<std::int32_t, kLowLevelGainSize> table = build_low_level_gain();
    return table.data();
}

}  // namespace tq::hdcd
