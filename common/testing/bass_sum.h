// Judging bass management on a decoded 5.1 bed: the five main channels plus
// the LFE divided by its gain must give back what went in, whatever share of
// each tone the crossover sent to the LFE.
#pragma once

#include <cstddef>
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

}  // namespace tq::testing
