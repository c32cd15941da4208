// Interleaved PCM bytes to one vector of doubles per channel.
#pragma once

#include <cstdint>
#include <vector>

#include "dts/input/pcm_input_info.h"

namespace tq::dts {

// Converts `frame_count` interleaved sample frames at `bytes` (laid out as
// info.source_order says, in info.format) into `channels`: its contents are
// replaced by info.layout.channels vectors in Core order, each frame_count
// long. Scaling: s16 x 2^-15, s24 x 2^-23, s32 x 2^-31; f32 limited to
// -1..1 with NaN read as 1.0. Vectors are reused, so calling this per block
// does not allocate once the capacity is there.
//
// Throws std::invalid_argument "null PCM data" for a null pointer with
// frames to read, std::runtime_error "PCM source order/layout mismatch" when
// the source order's length differs from the channel count and "source
// speaker not present in selected layout" for a slot whose speaker the
// layout lacks.
void deinterleave_pcm(const std::uint8_t* bytes, std::uint32_t frame_count, const PcmInputInfo& info,
                      std::vector<std::vector<double>>& channels);

}  // namespace tq::dts
