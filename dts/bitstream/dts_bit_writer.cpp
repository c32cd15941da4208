/*
 * Byte alignment and the throw helpers that put() calls on invalid input.
 */
#include "dts/bitstream/dts_bit_writer.h"

#include <stdexcept>

namespace tq::dts {

void DtsBitWriter::align_to_byte() {
    // Example: bit_count 13 leaves 5 used bits, so 3 zero bits follow.
    const std::uint32_t used = bit_count & 7u;
    if (used != 0) put(0, 8 - used);
}

void DtsBitWriter::throw_bad_width() { throw std::invalid_argument("bit width > 32"); }

void DtsBitWriter::throw_value_too_wide() { throw std::invalid_argument("value does not fit bit width"); }

}  // namespace tq::dts
