// Windowed-sinc low-pass designs for the rate converters: the 31-tap
// half-band filter of the first decimation from 192 kHz, and the banks of
// polyphase filters (47 Blackman-windowed taps from 44.1 kHz;
// Kaiser-windowed taps with the cut-off at 21.4 kHz from 88.2 kHz, 95, from
// 96 kHz, 127, and from 176.4 kHz, 189).
// Coefficients go through tq::dm so they are the same on every processor.
#pragma once

#include <cstdint>
#include <vector>

namespace tq::ac3 {

// A Kaiser-windowed half-band sinc of `taps` (odd) taps: cut-off at a
// quarter of the filter's input rate, every second tap away from the centre
// exactly 0, scaled to a gain of exactly 1 at 0 Hz.
std::vector<double> design_halfband_fir(std::uint32_t taps, double kaiser_beta);

// The half-band filter from 192 kHz: flat to 24 kHz, and from 72 kHz up
// (what the decimation folds onto 0 to 24 kHz) more than 100 dB down.
inline constexpr std::uint32_t kHalfbandTaps = 31;
inline constexpr std::uint32_t kHalfbandCentre = 15;
inline constexpr double kHalfbandKaiserBeta = 11.0;

inline constexpr std::uint32_t kPolyphaseHalfLength = 23;  // 47 taps, from 44.1 kHz
inline constexpr std::uint32_t kDecimatorHalfLength = 63;  // 127 taps, from 96 kHz
// 95 taps from 88.2 kHz, twice as many (189) from 176.4 kHz: one filter,
// 1.07 ms long, at either rate.
inline constexpr std::uint32_t kFamilyPolyphaseHalfLength = 47;

// The up (L) and down (M) factors of the rational conversion rate -> target.
struct RationalRatio {
    std::uint32_t up = 1;
    std::uint32_t down = 1;
};
RationalRatio rational_ratio(std::uint32_t rate, std::uint32_t target);

// Output frames of a conversion of `frames` input frames when output frame t
// sits at input position t * M / L: every frame up to the first that sits at
// or after the last input frame, so that each input frame lies between two
// outputs and none is lost at the end: ceil((frames - 1) * L / M) + 1, and
// none of none.
std::uint64_t converted_frame_count(std::uint64_t frames, RationalRatio ratio);

// The prototype filter of a conversion rate -> target: taps either side of
// the centre, cut-off (a fraction of the input rate) and window. Up to the
// target rate, 47 taps with the cut-off at 0.47 of the lower rate and a
// Blackman window; above the target rate, the cut-off at 21.4 kHz and a
// Kaiser window (beta 10.5), 127 taps at twice the target rate, 95 at 88.2
// and 189 at 176.4 kHz.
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
