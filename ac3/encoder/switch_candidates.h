// The codings a frame can be given around its onsets, as plain values: which
// blocks of which channels use the short transforms, where short runs end,
// and how the frame's bits are spread over its blocks. One function makes
// them from the signal; each is then priced by the plan and the SNR fit and
// judged by the heard distortion (heard_distortion.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ac3/packing/frame_packer.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {

// Per block (six), per full-bandwidth channel: 1 where the block uses the
// short transforms.
using BlockSwitches = std::array<std::vector<std::uint8_t>, 6>;

// Where the switches come from.
enum class SwitchSource {
    long_blocks,  // none
    detectors,    // the transient detectors' blocks, every channel switched together
    onsets,       // each channel's own onsets, found by the rise of its energy
    onsets_together,  // the same blocks, every channel switched where any onset is
};

struct SwitchCandidate {
    SwitchSource source = SwitchSource::long_blocks;
    BlockSwitches block_switch;
    ShortRunEnd run_end = ShortRunEnd::by_rate;
    OnsetSteps steps = OnsetSteps::from_unused_bits;
    // The first block coded as after short blocks: its long transform holds,
    // in its first half, an onset the frame before kept long blocks around.
    bool first_block_follows_onset = false;
};

// The blocks holding an onset in each channel of a frame's span (as
// frame_signal gives it: the 256 samples before block 0's own, then the
// frame's 1536): a 64-sample stretch at least k_onset_rise_db louder than
// the loudest of the four before it, and louder than k_onset_floor_dbfs,
// marks the block whose own 256 samples hold it. An onset may lie anywhere
// in its block.
BlockSwitches onset_blocks(const std::vector<std::vector<double>>& signal);

// Whether any block of any channel switches.
bool any_switch(const BlockSwitches& s);

// The frame's candidates: long blocks first; then, for the detectors'
// switches (`detected`), the blocks of the channels' own onsets with every
// channel switched together, and each channel's own onsets alone, each
// where it differs from those before it, every way of coding those short
// blocks: short runs ending at
// the rate's own end or, where the rate leaves it a choice
// (`run_end_is_a_choice`), at the top; the blocks around the onset finer
// only by the bits the frame leaves unused, or paid for by its other
// blocks. Where the frame before kept long blocks around an onset in its
// last block (`onset_before`) and the detectors switch nothing, also long
// blocks with the first block following that onset, its steps from the
// unused bits or paid for by the frame. A frame without onsets has the long
// candidate alone.
std::vector<SwitchCandidate> switch_candidates(const BlockSwitches& detected,
                                               const std::vector<std::vector<double>>& signal,
                                               bool run_end_is_a_choice, bool onset_before = false);

// A short name for the trace: "long", "detectors[0:3 1:3]" (channel:blocks,
// channels in AC-3 order), "onsets-together[...]", "onsets[0:3 1:4]", with
// "+follows-onset", "+top" and "+paid" where they apply.
std::string candidate_name(const SwitchCandidate& c);

}  // namespace tq::ac3
