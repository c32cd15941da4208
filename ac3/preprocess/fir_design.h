// Windowed-sinc low-pass designs for the rate converters: the 63-tap
// half-band filter and the banks of polyphase filters of the 44.1 kHz family
// (47 Blackman-windowed taps from 44.1 and 88.2 kHz, 181 Kaiser-windowed taps
// from 176.4 kHz).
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

inline constexpr std::uint32_t kPolyphaseHalfLength = 23;      // 47 taps
inline constexpr std::uint32_t kLongPolyphaseHalfLength = 90;  // 181 taps

// The up (L) and down (M) factors of the rational conversion rate -> target.
struct RationalRatio {
    std::uint32_t up = 1;
    std::uint32_t down = 1;
};
RationalRatio rational_ratio(std::uint32_t rate, std::uint32_t target);

// The prototype filter of a conversion rate -> target: taps either side of
// the centre, cut-off (a fraction of the input rate) and window. Up to twice
// the target rate, 47 taps with the cut-off at 0.47 of the lower rate and a
// Blackman window; above it, 181 taps with the cut-off at 21.4 kHz and a
// Kaiser window.
struct PolyphaseShape {
    std::uint32_t half_length = kPolyphaseHalfLength;
    double cutoff = 0.0;
    double kaiser_beta = 0.0;  // 0: Blackman window
};
PolyphaseShape polyphase_shape(std::uint32_t rate, std::uint32_t target);

// L phases of 2 * half_length + 1 taps each for the conversion rate ->
// target; phase p is centred p / L input frames after the centre tap (sinc
// and window alike, so the phases are samples of one filter), and each phase
// sums to 1.
std::vector<std::vector<double>> design_polyphase_bank(std::uint32_t rate, std::uint32_t target);

}  // namespace tq::ac3
