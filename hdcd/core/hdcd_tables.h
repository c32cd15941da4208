// The two HDCD transfer tables: the Peak Extend expansion curve and the
// Low-Level Gain attenuation factors.
#pragma once

#include <cstdint>

namespace tq::hdcd {

// Peak Extend: indexed by |x| - 22913 for 16-bit magnitudes 22913..32768; the
// expanded value in the decoder's 32-bit scale (unity is x * 2^15).
inline constexpr int kPeakExtendFirst = 22913;
inline constexpr int kPeakExtendSize = 9856;

// Low-Level Gain: index i attenuates by i/256 dB; entry = floor(2^23 * f),
// f = 10^(-i/5120) in single precision.
inline constexpr int kLowLevelGainSize = 1921;

// One straight piece of the Peak Extend curve: from magnitude `from`, entry
// `entry`, rising `step` units of 2^8 per input step.
struct PeakExtendSegment {
    int from;
    std::uint32_t entry;
    std::uint32_t step;
};
inline constexpr int kPeakExtendSegmentCount = 27;
extern const PeakExtendSegment kPeakExtendSegments[kPeakExtendSegmentCount];

const std::uint32_t* peak_extend_table();   // kPeakExtendSize entries
const std::int32_t* low_level_gain_table();  // kLowLevelGainSize entries

}  // namespace tq::hdcd
