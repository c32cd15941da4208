// MSB-first bit writer of the ALAC packets.
//
// The buffer is bounded: bits that fall beyond `capacity` bytes are dropped,
// but the position keeps counting as if the buffer were unlimited. An element
// coder may therefore write a compressed attempt that turns out larger than
// the buffer, read the true size from `position()`, rewind and write the
// (always smaller) escape form instead; the bytes kept are exactly those an
// unlimited buffer would hold. `overflowed()` tells whether the bits written
// up to the current position do not all fit.
//
// Bits after the current position within the buffer are unspecified (a write
// may clear them); every packet ends with `bit_byte_align`, which writes the
// zero padding of its last byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

struct AlacBitBuffer {
    std::uint8_t* start = nullptr;
    std::size_t capacity = 0;    // bytes
    std::size_t byte = 0;        // current byte, may run past capacity
    std::uint32_t bit_index = 0; // 0..7, counted from the most significant bit

    AlacBitBuffer() = default;
    AlacBitBuffer(std::uint8_t* data, std::size_t capacity_bytes) : start(data), capacity(capacity_bytes) {}

    // Bits written so far: byte * 8 + bit_index.
    std::uint64_t position() const { return static_cast<std::uint64_t>(byte) * 8 + bit_index; }
    // Moves back (or forward) to a position returned by position().
    void set_position(std::uint64_t bits) {
        byte = static_cast<std::size_t>(bits >> 3);
        bit_index = static_cast<std::uint32_t>(bits & 7);
    }
    bool overflowed() const { return position() > static_cast<std::uint64_t>(capacity) * 8; }
    // Bytes up to the current position (a partly written byte counts).
    std::size_t bytes_used() const { return byte + (bit_index ? 1 : 0); }
};

// Writes the low `bit_count` bits of `value` (0..32; 0 writes nothing), most
// significant first, keeping the bits of the current byte before bit_index.
void bit_write(AlacBitBuffer& writer, std::uint32_t value, std::uint32_t bit_count);

// Writes 0 bits up to the next byte boundary (nothing when aligned).
void bit_byte_align(AlacBitBuffer& writer);

}  // namespace tq
