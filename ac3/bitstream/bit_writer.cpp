#include "ac3/bitstream/bit_writer.h"

#include <stdexcept>

namespace tq::ac3 {

BitWriter::BitWriter(std::uint32_t capacity_bytes, bool counting_only) : counting_only_(counting_only) {
    if (!counting_only_) bytes_.reserve(capacity_bytes);
}

void BitWriter::write(std::uint32_t value, std::uint32_t width) {
    if (width > 32) throw std::runtime_error("BitWriter width > 32");
    if (width > 0 && width < 32 && (value >> width) != 0) {
        throw std::runtime_error("BitWriter value does not fit field");
    }
    if (width == 0) return;
    if (counting_only_) {
        bit_count_ += width;
        return;
    }
    std::uint32_t remaining = width;
    // First the open byte's free bits, then whole bytes, then the start of a
    // new byte: the same bits as one chunk per byte, most significant first.
    const std::uint32_t used = bit_count_ & 7u;
    if (used != 0) {
        const std::uint32_t room = 8u - used;
        const std::uint32_t take = remaining < room ? remaining : room;
        const std::uint32_t chunk = (value >> (remaining - take)) & ((1u << take) - 1u);
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (chunk << (room - take)));
        remaining -= take;
    }
    while (remaining >= 8) {
        bytes_.push_back(static_cast<std::uint8_t>(value >> (remaining - 8)));
        remaining -= 8;
    }
    if (remaining > 0) {
        bytes_.push_back(static_cast<std::uint8_t>((value & ((1u << remaining) - 1u)) << (8 - remaining)));
    }
    bit_count_ += width;
}

void BitWriter::write_zeros(std::uint32_t count) {
    while (count >= 32) {
        write(0, 32);
        count -= 32;
    }
    write(0, count);
}

}  // namespace tq::ac3
