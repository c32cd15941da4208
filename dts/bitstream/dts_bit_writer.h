// The MSB-first bit writer of the DTS Core stream.
//
// Bit n of the stream is bit 7 - (n mod 8) of byte n / 8. Bytes are appended
// as bits reach them: after any write `bytes` holds ceil(bit_count / 8) bytes
// and the bits not yet written are 0.
//
// A counting writer (counting_only = true) checks and counts exactly as a real
// one but stores nothing: frame encoders measure candidate payloads with it.
#pragma once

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
    void put(std::uint32_t value, std::uint32_t width);

    // Appends zero bits up to the next multiple of 8.
    void align_to_byte();
};

}  // namespace tq::dts
