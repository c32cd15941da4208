// The MSB-first bit writer of the DTS Core stream.
//
// Bit n of the stream is bit 7 - (n mod 8) of byte n / 8. Bytes are appended
// as bits reach them: after any write `bytes` holds ceil(bit_count / 8) bytes
// and the bits not yet written are 0.
//
// A counting writer (counting_only = true) checks and counts exactly as a real
// one but stores nothing: frame encoders measure candidate payloads with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::dts {

struct DtsBitWriter {
    std::vector<std::uint8_t> bytes;
    std::uint32_t bit_count = 0;
    bool counting_only = false;

    // Appends the `width` low bits of `value`, most significant first.
    // Throws std::invalid_argument "bit width > 32" (width above 32) and
    // "value does not fit bit width" (value has bits at or above `width`;
    // width 0 therefore takes only the value 0). Width 0 writes nothing.
    void put(std::uint32_t value, std::uint32_t width) {
        if (width > 32) throw_bad_width();
        if (width < 32 && (value >> width) != 0) throw_value_too_wide();
        if (!counting_only && width > 0) append(value, width);
        bit_count += width;
    }

    // Appends zero bits up to the next multiple of 8.
    void align_to_byte();

private:
    // The value's bits, placed right after the bits already used in the last
    // byte, span at most 5 bytes (7 + 32 bits): one 64-bit window.
    void append(std::uint32_t value, std::uint32_t width) {
        const std::uint32_t used = bit_count & 7u;
        const std::uint64_t window = static_cast<std::uint64_t>(value) << (64 - used - width);
        const std::uint32_t touched = (used + width + 7) / 8;
        const std::size_t first = used == 0 ? bytes.size() : bytes.size() - 1;
        bytes.resize(first + touched);
        for (std::uint32_t i = 0; i < touched; ++i)
            bytes[first + i] = static_cast<std::uint8_t>(bytes[first + i] | (window >> (56 - 8 * i)));
    }

    [[noreturn]] static void throw_bad_width();
    [[noreturn]] static void throw_value_too_wide();
};

}  // namespace tq::dts
