// Turns a filled DtsCoreFrame into exactly its target number of bytes.
#pragma once

#include <cstdint>

#include "dts/bitstream/core_frame.h"

namespace tq::dts {

// Writes the frame header and the baseline payload into a fresh writer, sets
// frame.bit_count to the bits written (before byte alignment), aligns, and
// stores the bytes zero-filled to exactly `target_bytes` in frame.frame_bytes.
// Throws, first failure wins:
//   std::invalid_argument "DTS frame size field does not match target size"
//     (frame.FSIZE != target_bytes: the stream's FSIZE must equal the bytes
//     the frame occupies);
//   std::invalid_argument "DTS frame LFF does not match payload LFF" (a
//     decoder reads the LFE bytes that the header's LFF announces);
//   the errors of write_frame_header and write_baseline_payload;
//   std::runtime_error `overflow_message` when the bits need more than
//     `target_bytes` (each encoding path names its own frames there).
// On any error frame.frame_bytes and frame.bit_count are left unchanged.
inline constexpr const char* kCoreFrameOverflowMessage = "DTS payload exceeds target frame size";
void serialize_core_frame(DtsCoreFrame& frame, std::uint32_t target_bytes,
                          const char* overflow_message = kCoreFrameOverflowMessage);

}  // namespace tq::dts
