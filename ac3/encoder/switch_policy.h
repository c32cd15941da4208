// Whether a frame's short blocks pay for themselves, from the two codings
// the switch trial makes (switch_trial.h): the frame coded with the short
// blocks its transient detectors chose, and the same frame coded long. The
// short blocks are kept only where they take a clear pre-echo out and cost
// nothing a listener would notice elsewhere in the frame (no window, the
// whole or a band markedly worse than the long coding), or where the
// pre-echo they take out is, to the signal it is heard against, clearly the
// larger error. The limits are set in dB in switch_policy.cpp.
#pragma once

#include <vector>

namespace tq::ac3 {

// From the two codings' errors, per full-bandwidth channel over the same
// span, and the signal they are heard against over that span (as
// coding_error and frame_signal give them). The channels are heard
// together: their energies are summed, so that an onset's pre-echo in one
// channel weighs against what its short blocks cost the others.
bool short_blocks_pay(const std::vector<std::vector<double>>& short_error,
                      const std::vector<std::vector<double>>& long_error,
                      const std::vector<std::vector<double>>& signal);

}  // namespace tq::ac3
