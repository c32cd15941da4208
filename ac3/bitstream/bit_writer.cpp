/*
 * Holds the writer's out-of-line parts: its constructor, the throw helpers kept off the inline
 * write path, and runs of zero bits.
 */
#include "ac3/bitstream/bit_writer.h"

#include <stdexcept>

namespace tq::ac3 {

BitWriter::BitWriter(std::uint32_t capacity_bytes, bool counting_only) : counting_only_(counting_only) {
    if (!counting_only_) bytes_.reserve(capacity_bytes);
}

void BitWriter::throw_width() { throw std::runtime_error("BitWriter width > 32"); }

void BitWriter::throw_fit() { throw std::runtime_error("BitWriter value does not fit field"); }

void BitWriter::write_zeros(std::uint32_t count) {
    // write takes at most 32 bits per call, so 70 zeros go out as 32, 32 and 6, and a remainder of
    // 0 writes nothing.
    while (count >= 32) {
        write(0, 32);
        count -= 32;
    }
    write(0, count);
}

}  // namespace tq::ac3
