// Encodes one non-silent AC-3 frame (mono, stereo or canonical 5.1) through
// the fixed chain: six block analyses, the stereo coupling and rematrix plan,
// the bandwidth and exponent plans and the SNR fit. A frame that does not fit
// even at the lowest SNR offset is planned once more without exponent
// adaptation. Where the transient detectors switch any block, the frame is
// coded with its short blocks and all long, and the coding whose error is
// heard less is kept (switch_policy.h); with block switching off, or where
// no block switches, it is coded once. The short blocks may be coded more
// than one way: where the onset follows quiet, also with finer steps around
// it that the frame's quieter blocks pay for (onset_follows_quiet), and
// where the rate leaves the end of short runs a choice
// (short_run_end_is_a_choice), also with their runs to the top.
// TQAC3_TRACE_SWITCH writes each frame's candidate codings
// (switch_candidates.h) with their heard distortion (heard_distortion.h) to
// stderr; the frames' bytes stay the same.
#pragma once

#include <cstdint>
#include <vector>

#include "ac3/input/pcm_audio.h"
#include "ac3/options/encoder_options.h"

namespace tq::ac3 {

// What a frame's coding leaves the next one: whether its last block went out
// with short transforms, in which case the next frame's first block, whose
// long transform overlaps that onset, is coded finer and as far up as short
// blocks are. A sequence of frames shares one history, frame after frame;
// without one, each frame is coded as if the frame before ended long.
struct SwitchHistory {
    bool last_block_short = false;
    // A frame has been coded: the next one is not the stream's first, whose
    // first block sets the decoder up for channels that switch on their own
    // (prime_mixed_transforms).
    bool stream_started = false;
    // That last block's onset was coded finer at the cost of the frame's
    // quieter blocks (OnsetSteps::paid_by_the_frame): the next frame's first
    // block pays for its finer steps the same way.
    bool last_onset_paid = false;
    // The detectors found an onset in that last block, and it went out with
    // long transforms: the onset lies in the first half of the next frame's
    // first block's long transform, which the next frame may code finer.
    bool onset_in_long_last_block = false;
    // Then, per full-bandwidth channel, the frame's signal and its coding's
    // error over its last 512 sample frames: the 256 before its last
    // block's own and that block's own 256 (the second half of its
    // synthesis), which the next frame's first block overlaps. The next
    // frame hears what that block does there together with them.
    std::vector<std::vector<double>> signal_at_end;
    std::vector<std::vector<double>> error_at_end;
};

// Frame `frame_index` of a whole 48 kHz signal: blocks 6f .. 6f + 5, block b
// covering sample frames 256 (b - 1) up to 256 (b + 1).
std::vector<std::uint8_t> encode_frame(const PcmAudio& audio, std::uint64_t frame_index, std::uint32_t bitrate_kbps,
                                       std::int32_t dialnorm_db, std::uint32_t channels, bool coupling,
                                       bool block_switching, bool exponent_adaptation,
                                       bool hierarchical_transient_detector, bool coupling_coordinate_reuse,
                                       SwitchHistory* history = nullptr);

// The frame coding the last 1536 of a window's 1792 frames (256 frames of
// history first).
std::vector<std::uint8_t> encode_frame_window(const PcmAudio& window, const Ac3EncoderOptions& options,
                                              SwitchHistory* history = nullptr);

}  // namespace tq::ac3
