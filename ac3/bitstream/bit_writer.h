// MSB-first bit writer for AC-3 frames, with a counting-only mode.
//
// Bit n of the stream is bit 7 - (n mod 8) of byte n / 8; a byte is appended
// when the first of its bits is written. A counting writer runs the same
// checks and counts the same bits but stores nothing, so the SNR fit can
// measure a candidate frame exactly without building it.
#pragma once

#include <cstdint>
#include <vector>

namespace tq::ac3 {

class BitWriter {
public:
    // A writing instance reserves `capacity_bytes` (the packer passes the frame size).
    BitWriter(std::uint32_t capacity_bytes, bool counting_only);

    // Appends the low `width` bits of `value`, most significant first.
    // width 0..32; a width above 32 throws "BitWriter width > 32", and for a
    // width of 1..31 a value with bits at or above the width throws
    // "BitWriter value does not fit field" (in counting mode too).
    // (Inline below: the packer writes hundreds of thousands of short fields.)
    void write(std::uint32_t value, std::uint32_t width);

    // Appends `count` zero bits.
    void write_zeros(std::uint32_t count);

    std::uint32_t bit_count() const { return bit_count_; }
    bool counting_only() const { return counting_only_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    [[noreturn]] static void throw_width();
    [[noreturn]] static void throw_fit();

    std::vector<std::uint8_t> bytes_;
    std::uint32_t bit_count_ = 0;
    bool counting_only_;
};

inline void BitWriter::write(std::uint32_t value, std::uint32_t width) {
    if (width > 32) throw_width();
    if (width > 0 && width < 32 && (value >> width) != 0) throw_fit();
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

}  // namespace tq::ac3
