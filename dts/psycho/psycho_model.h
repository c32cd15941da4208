// The psychoacoustic model ("TQ Psycho"): per subframe, channel and subband,
// band statistics, a masking threshold and a perceptual weight, computed in the
// subband domain from one frame of QMF output (1 to 5 primary channels, four
// subframes of 8 time slots, 32 bands).
//
// The threshold adds an absolute hearing threshold (relative to the frame's
// loudest band), masking spread from the other bands of the same subframe,
// forward (temporal) masking from the previous subframe and a cross-channel
// term weighted by the bands' correlation. The weight grows with the band's
// energy over its threshold, with tonality and with transients, and falls off
// above band 20.
//
// The model keeps no state: forward masking across frames is carried in a
// PsychoHistory that the caller owns (the stereo frame encoders keep one per
// stream; the multichannel path runs without).
//
// Every figure that reaches the bitstream is computed in a fixed order from
// IEEE doubles and the deterministic math layer, so the results are identical
// on every processor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dts/subband_frame_view.h"

namespace tq::dts {

inline constexpr std::size_t kPsychoSubframes = 4;
inline constexpr std::size_t kPsychoBands = 32;
inline constexpr std::size_t kPsychoMaxChannels = 5;

// Tuning of the model. A plain copyable record; the defaults are the values
// every encoding path uses. Checked by analyze_psycho (see there).
struct PsychoConfig {
    double ath_floor = 1e-8;                // absolute threshold relative to the loudest band energy; > 0
    double masking_strength = 0.2;          // factor on the spread masking energy; >= 0
    double lower_spreading_slope = 7.0;     // dB per band, maskers below the band
    double upper_spreading_slope = 11.0;    // dB per band, maskers above the band
    double tonality_weight = 0.65;
    double transient_weight = 0.55;
    double high_band_floor = 0.55;          // weight factor reached at band 31; in (0, 1]
    double temporal_strength = 0.18;        // >= 0
    double temporal_factor = 0.55;          // in [0, 1]
    double attack_release = 0.8;            // how far an attack removes forward masking; in [0, 1]
    double cross_channel_strength = 0.08;   // >= 0

    bool operator==(const PsychoConfig&) const = default;
};

// The model's result for one subframe x channel x band.
struct PsychoBand {
    double energy = 0.0;              // mean square of the band's 8 samples
    double rms = 0.0;                 // sqrt(energy)
    double peak = 0.0;                // largest |sample|
    double tonality = 0.0;            // lag-1 correlation magnitude, 0..1
    double crest = 0.0;               // (peak / rms - 1.45) / 2.55, clamped to 0..1
    double attack = 0.0;              // 0..1
    double masking_threshold = 0.0;   // energy domain
    double temporal_mask = 0.0;       // forward masking part of the threshold
    double cross_channel_mask = 0.0;  // cross-channel part of the threshold
    double perceptual_weight = 1.0;   // factor on a band's MSE in the perceptual cost

    bool operator==(const PsychoBand&) const = default;
};

using PsychoChannelBands = std::array<PsychoBand, kPsychoBands>;  // bands 0..31
using PsychoSubframe = std::vector<PsychoChannelBands>;          // one entry per channel

// One frame's results: subframes[s][c][b]. analyze_psycho always returns four
// subframes of as many channels as it was given.
struct PsychoFrame {
    std::vector<PsychoSubframe> subframes;

    bool operator==(const PsychoFrame&) const = default;
};

// Forward-masking state carried from frame to frame by the caller: one row per
// channel with the band energies of the previous frame's last subframe. Used
// only when valid and holding exactly as many rows as the frame has channels;
// otherwise the first subframe runs without a previous energy.
struct PsychoHistory {
    std::vector<std::array<double, kPsychoBands>> rows;
    bool valid = false;

    bool operator==(const PsychoHistory&) const = default;
};

// Band MSEs matching a PsychoFrame: band_mse[s][c] holds the 32 band MSEs.
using PsychoBandMse = std::vector<std::vector<std::vector<double>>>;

// Analyses one frame. `history` may be null (no forward masking into the first
// subframe); when given it is read for the first subframe and then rewritten:
// the last subframe's band energies, one row per channel, marked valid (rows
// of zeros for a silent frame).
// Throws std::invalid_argument, checked in this order: "TQ Psycho requires 1..5
// channels", "invalid psycho ATH floor", "invalid psycho masking strength",
// "invalid psycho high-band floor", "invalid TQ Psycho v2 temporal/cross-channel
// controls". A NaN in a checked field fails its check.
PsychoFrame analyze_psycho(const SubbandFrameView& subbands, PsychoHistory* history, const PsychoConfig& config);

// analyze_psycho with the caller's history (read, then rewritten).
PsychoFrame analyze_psycho_with_history(const SubbandFrameView& subbands, PsychoHistory& history,
                                        const PsychoConfig& config);

// analyze_psycho without history.
PsychoFrame analyze_psycho_without_history(const SubbandFrameView& subbands, const PsychoConfig& config);

// The perceptual cost of a set of band MSEs: the sum over subframes, channels
// and bands, in that nesting and in band order, of weight x MSE.
// Throws std::invalid_argument "psycho/MSE subframe mismatch", "psycho/MSE
// channel mismatch" or "psycho/MSE band mismatch" (an MSE vector not of 32
// values) when the shapes disagree.
double psycho_weighted_error(const PsychoFrame& frame, const PsychoBandMse& band_mse);

// |sum a_i e_i| / sqrt(sum e_i^2 x sum a_i^2), at most 1, over the 8 samples of
// `band` in `subframe` of two subband blocks (1024 values each); 0 when the
// denominator is <= 1e-30. Throws std::invalid_argument for a block that is not
// 1024 values or a subframe/band out of range.
double band_channel_correlation(std::span<const double> block_a, std::span<const double> block_b,
                                std::uint32_t subframe, std::uint32_t band);

// Sets the history's rows to `channels` copies of `row`; leaves `valid` alone.
void assign_history_rows(PsychoHistory& history, std::uint32_t channels, const std::array<double, kPsychoBands>& row);

}  // namespace tq::dts
