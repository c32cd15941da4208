/*
 * Serialises a filled Core frame into exactly its target byte count. The frame header and the
 * baseline payload go into one fresh bit writer, whose bytes are checked against the target and
 * zero-padded to it.
 */
#include "dts/bitstream/core_frame_serializer.h"

#include <stdexcept>
#include <utility>

#include "dts/bitstream/dts_bit_writer.h"
#include "dts/bitstream/frame_header_writer.h"
#include "dts/bitstream/payload_writer.h"

namespace tq::dts {

void serialize_core_frame(DtsCoreFrame& frame, std::uint32_t target_bytes, const char* overflow_message) {
    if (frame.FSIZE != target_bytes)
        throw std::invalid_argument("DTS frame size field does not match target size");
    if (frame.LFF != frame.payload.LFF) throw std::invalid_argument("DTS frame LFF does not match payload LFF");
    DtsBitWriter writer;
    writer.bytes.reserve(target_bytes);
    write_frame_header(writer, frame);
    write_baseline_payload(writer, frame.payload);
    // Taken before alignment, so bit_count excludes the padding bits.
    const std::uint32_t bits = writer.bit_count;
    writer.align_to_byte();
    if (writer.bytes.size() > target_bytes) throw std::runtime_error(overflow_message);
    // The frame is written to only after every check has passed.
    frame.bit_count = bits;
    writer.bytes.resize(target_bytes, 0);
    frame.frame_bytes = std::move(writer.bytes);
}

}  // namespace tq::dts
