/*
 * Holds the out-of-line paths of the bounded bit writer: byte-by-byte writes used when the inline
 * fast paths lack 8 (or 4) bytes of room, byte alignment, and the hand-over between the buffer and
 * the accumulator.
 */
#include "alac/core/bit_buffer.h"

namespace tq {

// Bytes at or beyond `capacity` are skipped; the position still advances.
void bit_write_bounded(AlacBitBuffer& writer, std::uint32_t value, std::uint32_t bit_count) {
    // The mask is skipped at 32 bits because a shift by 32 is undefined.
    if (bit_count < 32) value &= (1u << bit_count) - 1;
    while (bit_count > 0) {
        const std::uint32_t free_bits = 8 - writer.bit_index;
        const std::uint32_t take = bit_count < free_bits ? bit_count : free_bits;
        // Takes the highest `take` of the bits still unwritten. For example, with bit_index 5 and
        // 6 bits to write, 3 bits fill the current byte's low end and 3 go to the top of the next
        // byte.
        const std::uint32_t part = (value >> (bit_count - take)) & ((1u << take) - 1);
        const std::uint32_t shift = free_bits - take;
        // Bytes past capacity are not stored, but the counters below still advance, so position()
        // keeps reporting the unlimited size.
        if (writer.byte < writer.capacity) {
            const std::uint32_t mask = ((1u << take) - 1) << shift;
            std::uint8_t& target = writer.start[writer.byte];
            target = static_cast<std::uint8_t>((target & ~mask) | (part << shift));
        }
        bit_count -= take;
        writer.bit_index += take;
        if (writer.bit_index == 8) {
            writer.bit_index = 0;
            ++writer.byte;
        }
    }
}

void bit_byte_align(AlacBitBuffer& writer) {
    if (writer.bit_index != 0) bit_write(writer, 0, 8 - writer.bit_index);
}

AlacBitAccumulator bit_accumulator_begin(AlacBitBuffer& writer) {
    AlacBitAccumulator accumulator;
    // The partly written byte's high bit_index bits become the accumulator's low bits, and the
    // buffer is rewound to that byte's start. For example, bit_index 3 over 101xxxxx gives word 5
    // with 3 pending.
    if (writer.bit_index != 0) {
        const std::uint8_t current = writer.byte < writer.capacity ? writer.start[writer.byte] : 0;
        accumulator.pending = writer.bit_index;
        accumulator.word = current >> (8 - writer.bit_index);
        writer.bit_index = 0;
    }
    return accumulator;
}

void bit_write_word_bounded(AlacBitBuffer& writer, std::uint32_t word) {
    // The byte counter advances even for bytes beyond capacity.
    for (int shift = 24; shift >= 0; shift -= 8, ++writer.byte) {
        if (writer.byte < writer.capacity) writer.start[writer.byte] = static_cast<std::uint8_t>(word >> shift);
    }
}

void bit_accumulator_end(AlacBitBuffer& writer, AlacBitAccumulator& accumulator) {
    // pending stays below 32 between codes, so one bit_write flushes it all. The reset lets the
    // accumulator be begun again.
    bit_write(writer, static_cast<std::uint32_t>(accumulator.word), accumulator.pending);
    accumulator = AlacBitAccumulator{};
}

}  // namespace tq
