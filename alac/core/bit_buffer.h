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
#include <cstring>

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

// The byte-by-byte path of bit_write near the end of the buffer.
void bit_write_bounded(AlacBitBuffer& writer, std::uint32_t value, std::uint32_t bit_count);

// Writes the low `bit_count` bits of `value` (0..32; 0 writes nothing), most
// significant first, keeping the bits of the current byte before bit_index.
inline void bit_write(AlacBitBuffer& writer, std::uint32_t value, std::uint32_t bit_count) {
    if (bit_count == 0) return;
    if (bit_count < 32) value &= (1u << bit_count) - 1;
    // Fast path: merge the code into the big-endian 64-bit word at the
    // current byte; the bits of that word after the code are cleared (they
    // lie after the position).
    if (writer.byte + 8 <= writer.capacity) {
        std::uint8_t* p = writer.start + writer.byte;
        const std::uint64_t kept = static_cast<std::uint64_t>(p[0] & (0xFF00u >> writer.bit_index)) << 56;
        const std::uint64_t word =
            kept | (static_cast<std::uint64_t>(value) << (64 - writer.bit_index - bit_count));
        const std::uint64_t big_endian = __builtin_bswap64(word);
        std::memcpy(p, &big_endian, sizeof big_endian);
        const std::uint32_t advanced = writer.bit_index + bit_count;
        writer.byte += advanced >> 3;
        writer.bit_index = advanced & 7;
        return;
    }
    bit_write_bounded(writer, value, bit_count);
}

// Writes 0 bits up to the next byte boundary (nothing when aligned).
void bit_byte_align(AlacBitBuffer& writer);

// Codes gathered in a 64-bit word on their way into a buffer, for coders
// that write many short codes: a code costs a shift and an or, and the
// buffer receives whole 32-bit words at byte boundaries.
//
// bit_accumulator_begin hands the buffer's partly written byte over to the
// accumulator and leaves the buffer at that byte's start; until
// bit_accumulator_end gives the pending bits back, the buffer's position
// lags the stream by `pending` bits and nothing else may write to it.
struct AlacBitAccumulator {
    std::uint64_t word = 0;     // the low `pending` bits are the stream's next bits, oldest highest
    std::uint32_t pending = 0;  // 0..31 between codes
};

AlacBitAccumulator bit_accumulator_begin(AlacBitBuffer& writer);

// The byte-by-byte path of bit_accumulate's word store near the end of the
// buffer.
void bit_write_word_bounded(AlacBitBuffer& writer, std::uint32_t word);

// Appends `value` (which must fit in `bit_count` bits, 0..32) to the stream.
inline void bit_accumulate(AlacBitBuffer& writer, AlacBitAccumulator& accumulator, std::uint32_t value,
                           std::uint32_t bit_count) {
    accumulator.word = (accumulator.word << bit_count) | value;
    accumulator.pending += bit_count;
    if (accumulator.pending < 32) return;
    accumulator.pending -= 32;
    const std::uint32_t word = static_cast<std::uint32_t>(accumulator.word >> accumulator.pending);
    if (writer.byte + 4 <= writer.capacity) {
        const std::uint32_t big_endian = __builtin_bswap32(word);
        std::memcpy(writer.start + writer.byte, &big_endian, sizeof big_endian);
        writer.byte += 4;
        return;
    }
    bit_write_word_bounded(writer, word);
}

// Writes the pending bits; the buffer's position is the stream's again.
void bit_accumulator_end(AlacBitBuffer& writer, AlacBitAccumulator& accumulator);

}  // namespace tq
