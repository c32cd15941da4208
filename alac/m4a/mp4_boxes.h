// Byte helpers for ISO base media (MP4/M4A) boxes. Every number in the file
// is big-endian.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tq {

using ByteVector = std::vector<std::uint8_t>;

void append_be16(ByteVector& out, std::uint16_t value);
void append_be32(ByteVector& out, std::uint32_t value);
void append_be64(ByteVector& out, std::uint64_t value);
// Four bytes of a box type or brand, e.g. "mdat"; `code` must be 4 bytes long.
void append_fourcc(ByteVector& out, std::string_view code);
void append_bytes(ByteVector& out, const ByteVector& bytes);

// A box: u32 size (payload + 8), the type, the payload.
ByteVector make_box(std::string_view type, const ByteVector& payload);
// A full box: u32 size (payload + 12), the type, version 0, 24-bit flags, payload.
ByteVector make_full_box(std::string_view type, std::uint32_t flags, const ByteVector& payload);

}  // namespace tq
