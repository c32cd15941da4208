/*
 * Reads little-endian unsigned header fields of 2, 4 or 8 bytes from a stream.
 */
#include "ac3/input/le_read.h"

#include <stdexcept>

namespace tq::ac3 {

namespace {

std::uint32_t read_le(std::istream& in, int bytes) {
    // The buffer is zero-filled, so bytes that are not read add nothing to the value.
    unsigned char buffer[4] = {};
    in.read(reinterpret_cast<char*>(buffer), bytes);
    if (in.gcount() != bytes) throw std::runtime_error("Unexpected end of WAVE file");
    std::uint32_t value = 0;
    // The value is built from the last byte down; bytes 0x34 0x12 give 0x1234.
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | buffer[i];
    return value;
}

}  // namespace

std::uint16_t read_u16_le(std::istream& in) { return static_cast<std::uint16_t>(read_le(in, 2)); }

std::uint32_t read_u32_le(std::istream& in) { return read_le(in, 4); }

std::uint64_t read_u64_le(std::istream& in) {
    const std::uint64_t low = read_u32_le(in);
    const std::uint64_t high = read_u32_le(in);
    return low | (high << 32);
}

}  // namespace tq::ac3
