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
    // The open byte and the new bits after its `used` ones, left-aligned in
    // 64 bits (at most 7 + 32 of them), then out again a byte at a time.
    const std::uint32_t used = bit_count_ & 7u;
    std::uint64_t acc = static_cast<std::uint64_t>(value) << (64u - used - width);
    if (used != 0) {
        acc |= static_cast<std::uint64_t>(bytes_.back()) << 56;
        bytes_.pop_back();
    }
    const std::uint32_t byte_count = (used + width + 7u) / 8u;
    for (std::uint32_t i = 0; i < byte_count; ++i) bytes_.push_back(static_cast<std::uint8_t>(acc >> (56u - 8u * i)));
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
