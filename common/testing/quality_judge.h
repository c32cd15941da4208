// How a listener would judge a lossy encoder: the decoded signal against its
// input, per channel, after the codec's fixed delay. Besides the whole-band
// signal-to-noise ratio, the ratio in each of six frequency bands (taken from
// the averaged spectra of the whole signals, so loud bass cannot hide a lost
// treble) and in the worst 12 ms window (so a dropped block or a burst shows
// however short it is).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace tq::testing {

struct QualityBand {
    double low_hz;
    double high_hz;
};
inline constexpr std::size_t kQualityBandCount = 6;
inline constexpr std::array<QualityBand, kQualityBandCount> kQualityBands = {
    {{0, 2000}, {2000, 4000}, {4000, 7000}, {7000, 10000}, {10000, 15000}, {15000, 20000}}};

struct QualityOptions {
    std::size_t delay = 0;        // decoded sample n + delay lines up with input sample n
    std::size_t skip = 0;         // input samples left out at both ends
    double window_ms = 12.0;      // length of the local windows (hop: half of it)
    double silence_dbfs = -60.0;  // windows whose input RMS is below this are not judged
    // The whole SNR, the windows and the error peak are taken on the input and
    // the error low-passed at this frequency (what a listener can hear: an
    // encoder that stops coding at its band's top is not charged with the
    // input's ultrasonic content). The filter sees the signal's ends within
    // 127 samples of them: give a skip of at least that. 0: the whole band
    // up to half the sample rate.
    double audible_limit_hz = 20000.0;
};

struct ChannelQuality {
    double snr_db = 0.0;  // whole band over the compared span
    // Per kQualityBands: input band energy over error band energy, in dB.
    std::array<double, kQualityBandCount> band_snr_db{};
    // Per kQualityBands: the input's energy in the band relative to its whole
    // energy, in dB (a band far below 0 holds little to judge).
    std::array<double, kQualityBandCount> band_share_db{};
    double worst_window_snr_db = 300.0;  // 300 when no window is loud enough to judge
    double worst_window_seconds = 0.0;   // start of that window, in input seconds
    double error_peak = 0.0;             // largest |decoded - input|
    // The SNR of every judged window, in order (for the same input and
    // options, two codecs' lists line up window for window).
    std::vector<double> window_snr_db;
};

// One channel. Samples the decoded signal lacks count as zeros (a short
// decode is an error, not a shorter comparison). Ratios are capped at +-300 dB.
ChannelQuality judge_channel(const std::vector<double>& input, const std::vector<double>& decoded,
                             double sample_rate, const QualityOptions& options);

// Every channel, planar input and decoded signals in the same channel order.
std::vector<ChannelQuality> judge_channels(const std::vector<std::vector<double>>& input,
                                           const std::vector<std::vector<double>>& decoded, double sample_rate,
                                           const QualityOptions& options);

// One line for a test's failure message: whole SNR, band SNRs, worst window
// and error peak.
std::string describe_quality(const ChannelQuality& quality);

}  // namespace tq::testing
