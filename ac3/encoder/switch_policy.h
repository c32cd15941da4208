// Whether a frame's short blocks pay for themselves, from the two codings
// the switch trial makes (switch_trial.h): the frame coded with the short
// blocks its transient detectors chose, and the same frame coded long. The
// short blocks are kept only where they take a clear pre-echo out before
// their onset, leave no window there worse than the long coding's worst, and
// cost nothing a listener would notice elsewhere in the frame (no window, the
// whole or a band markedly worse than the long coding), or where the
// pre-echo they take out is, to the signal it is heard against, clearly the
// larger error. The limits are set in dB in switch_policy.cpp. Where the
// only limit the short blocks break is the top band's (15-20 kHz), the ear
// judges that band instead (top_band_heard_better).
#pragma once

#include <cstddef>
#include <vector>

#include "ac3/encoder/noise_to_mask.h"

namespace tq::ac3 {

// From the two codings' errors, per full-bandwidth channel over the same
// span, and the signal they are heard against over that span (as
// coding_error and frame_signal give them). The channels are heard
// together: their energies are summed, so that an onset's pre-echo in one
// channel weighs against what its short blocks cost the others.
// `last_short_block` (0-5) is the last block of the span's six with short
// transforms in any channel: the pre-echo is judged up to its onset.
bool short_blocks_pay(const std::vector<std::vector<double>>& short_error,
                      const std::vector<std::vector<double>>& long_error,
                      const std::vector<std::vector<double>>& signal, std::size_t last_short_block);

// Whether the short coding is heard better where the top band's limit
// alone stands against it, from the two codings' error energies and the
// signal's mask (noise_to_mask.h), per full-bandwidth channel, window and
// band: the long coding's worst noise-to-mask ratio is a clearly audible
// pre-echo, the short coding brings it well down, and wherever the short
// coding's error in 15.9-20.1 kHz is larger than the long coding's it stays
// masked.
bool top_band_heard_better(const std::vector<BandEnergies>& short_error, const std::vector<BandEnergies>& long_error,
                           const std::vector<BandEnergies>& mask);

}  // namespace tq::ac3
