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
    void write(std::uint32_t value, std::uint32_t width);

    // Appends `count` zero bits.
    void write_zeros(std::uint32_t count);

    std::uint32_t bit_count() const { return bit_count_; }
    bool counting_only() const { return counting_only_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t bit_count_ = 0;
    bool counting_only_;
};

}  // namespace tq::ac3
