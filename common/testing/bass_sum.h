// Judging bass management on a decoded 5.1 bed: the five main channels plus
// the LFE divided by its gain must give back what went in, whatever share of
// each tone the crossover sent to the LFE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq::testing {

// For each tone in `tones_hz`, its level in dB relative to `amplitude` in the
// sum FL + FR + FC + SL + SR + LFE / lfe_gain of interleaved six-channel audio
// in the decoders' 5.1 order (FL FR FC LFE SL SR), over frames [begin, end).
// With a span of whole cycles of every tone and of their differences, the
// tones do not disturb one another's fits.
std::vector<double> bass_managed_sum_levels_db(const std::vector<double>& interleaved, double lfe_gain,
                                               const std::vector<double>& tones_hz, double amplitude, double rate,
                                               std::size_t begin, std::size_t end);

// The headroom gain a bass-managed run printed (", bass headroom gain -2.87
// dB" on its report), in dB; 0 when the report has none.
double reported_bass_headroom_db(const std::string& report);

// The largest |sample| of each channel of interleaved audio.
std::vector<double> channel_peaks(const std::vector<double>& interleaved, int channels);

// One bass-managed run of a program: the input's rate, the options (the same
// names in tq-ac3 and tq-dts) and the LFE gain they set.
struct BassManagedRun {
    std::uint32_t rate;
    std::vector<std::string> options;
    double lfe_gain_db;
};

// Crossovers 40, 80 and 120 Hz and the THX preset, each at LFE gains of 0
// and -10 dB, at 48 and 44.1 kHz in turn.
std::vector<BassManagedRun> bass_managed_runs();

// The options of a run joined by spaces, for test traces.
std::string describe(const BassManagedRun& run);

}  // namespace tq::testing
