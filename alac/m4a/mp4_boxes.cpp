/*
 * Serializes integers, four-character codes and whole boxes into a growing byte vector, most
 * significant byte first. make_box and make_full_box compute the size field from the payload
 * length plus their own header, so a nested box is built inside out: make the inner box first,
 * then pass its bytes as the outer box's payload.
 */
#include "alac/m4a/mp4_boxes.h"

#include <cassert>

namespace tq {

void append_be16(ByteVector& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void append_be32(ByteVector& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void append_be64(ByteVector& out, std::uint64_t value) {
    // High word first, so all eight bytes come out most significant first.
    append_be32(out, static_cast<std::uint32_t>(value >> 32));
    append_be32(out, static_cast<std::uint32_t>(value));
}

void append_fourcc(ByteVector& out, std::string_view code) {
    assert(code.size() == 4);
    out.insert(out.end(), code.begin(), code.begin() + 4);
}

void append_bytes(ByteVector& out, const ByteVector& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

ByteVector make_box(std::string_view type, const ByteVector& payload) {
    ByteVector box;
    box.reserve(payload.size() + 8);
    // The size counts the 8 header bytes; for example, a 16-byte payload gives a size of 24.
    append_be32(box, static_cast<std::uint32_t>(payload.size() + 8));
    append_fourcc(box, type);
    append_bytes(box, payload);
    return box;
}

ByteVector make_full_box(std::string_view type, std::uint32_t flags, const ByteVector& payload) {
    ByteVector box;
    box.reserve(payload.size() + 12);
    append_be32(box, static_cast<std::uint32_t>(payload.size() + 12));
    append_fourcc(box, type);
    // The mask keeps the flags out of the top byte, which always stays 0; for example, a 20-byte
    // payload gives a size of 32.
    append_be32(box, flags & 0x00FFFFFFu);  // version 0 in the top byte
    append_bytes(box, payload);
    return box;
}

}  // namespace tq
