// The LFE channel's 120 Hz low-pass: an 8th-order Butterworth built from four
// biquad sections.
#pragma once

#include <array>

namespace tq {

inline constexpr double kLfeLowpassHz = 120.0;

// 2 pi x 120: the section angle is this divided by the sample rate.
inline constexpr double kLfeLowpassOmegaNumerator = 753.9822368615503;

// Section qualities in cascade order: 1 / (2 cos((2k - 1) pi / 16)), k = 1..4,
// to ten decimals (the Butterworth pole pairs of order 8, broadest first).
inline constexpr std::array<double, 4> kLfeLowpassQ = {
    0.5097955791,
    0.6013448869,
    0.8999762231,
    2.5629154477,
};

}  // namespace tq
