// How many AC-3 frames code a 48 kHz signal: the one count that the
// whole-file encoder, the streaming writer's last frame and the silent
// shortcut all follow.
#pragma once

#include <cstdint>

#include "ac3/bitstream/frame_layout.h"

namespace tq::ac3 {

// ceil(frames / 1536), and at least 1: a last partial frame is zero-padded,
// and an empty signal still gives one (silent) frame.
inline constexpr std::uint64_t ac3_frame_count(std::uint64_t frames) {
    const std::uint64_t n = frames / kAc3SamplesPerFrame + (frames % kAc3SamplesPerFrame != 0 ? 1 : 0);
    return n == 0 ? 1 : n;
}

}  // namespace tq::ac3
