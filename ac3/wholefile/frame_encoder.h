// The non-silent frame encoder the whole-file path calls once per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

// The bytes of frame `frame_index` of a 48 kHz signal of 1, 2 or 6 channels:
// block b (0..5) covers sample frames 256(6f + b - 1) .. 256(6f + b + 1),
// zeros outside the signal.
std::vector<std::uint8_t> encode_frame(const PcmAudio& audio, std::uint64_t frame_index, std::uint32_t bitrate_kbps,
                                       std::int32_t dialnorm_db, std::uint32_t channels, bool coupling,
                                       bool block_switching, bool exponent_adaptation,
                                       bool hierarchical_transient_detector, bool coupling_coordinate_reuse);

}  // namespace tq::ac3
