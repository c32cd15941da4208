// How many AC-3 frames code a 48 kHz signal: the one count that the
// whole-file encoder, the streaming writer's last frames and the silent
// shortcut all follow.
#pragma once

#include <cstdint>

#include "ac3/bitstream/frame_layout.h"

namespace tq::ac3 {

// A decoder gives input sample i at output i + 256 (the first block of the
// first frame overlaps 256 samples of zeros).
inline constexpr std::uint32_t kAc3DecoderDelaySamples = 256;

// ceil((frames + 256) / 1536): the last partial frame is zero-padded, and
// when that padding is shorter than the decoder's delay one more frame
// follows, so that the last input sample comes out of a decoder. An empty
// signal still gives one (silent) frame.
inline constexpr std::uint64_t ac3_frame_count(std::uint64_t frames) {
    return (frames + kAc3DecoderDelaySamples + kAc3SamplesPerFrame - 1) / kAc3SamplesPerFrame;
}

}  // namespace tq::ac3
