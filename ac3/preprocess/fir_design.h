// Windowed-sinc low-pass designs for the rate converters: the 63-tap
// half-band filter and the bank of polyphase filters of the 44.1 kHz family.
// Coefficients go through tq::dm so they are the same on every processor.
#pragma once

#include <cstdint>
#include <vector>

namespace tq::ac3 {

// A Blackman-windowed sinc of `taps` (odd) taps whose cut-off is a fraction
// of the filter's input rate, scaled to a gain of exactly 1 at 0 Hz.
std::vector<double> design_lowpass_fir(std::uint32_t taps, double cutoff);

inline constexpr std::uint32_t kHalfbandTaps = 63;
inline constexpr std::uint32_t kHalfbandCentre = 31;

inline constexpr std::uint32_t kPolyphaseHalfLength = 23;
inline constexpr std::uint32_t kPolyphaseTaps = 2 * kPolyphaseHalfLength + 1;  // 47

// The up (L) and down (M) factors of the rational conversion rate -> target.
struct RationalRatio {
    std::uint32_t up = 1;
    std::uint32_t down = 1;
};
RationalRatio rational_ratio(std::uint32_t rate, std::uint32_t target);

// L phases of 47 taps each for the conversion rate -> target; phase p is
// centred p / L input frames after tap 23 (sinc and window alike, so the
// phases are samples of one filter), and each phase sums to 1.
std::vector<std::vector<double>> design_polyphase_bank(std::uint32_t rate, std::uint32_t target);

}  // namespace tq::ac3
