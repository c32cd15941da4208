// Little-endian header fields of WAVE/RF64 files.
#pragma once

#include <cstdint>
#include <istream>

namespace tq::ac3 {

// Read 2 or 4 bytes little-endian; a short read throws
// "Unexpected end of WAVE file".
std::uint16_t read_u16_le(std::istream& in);
std::uint32_t read_u32_le(std::istream& in);

// Two u32 fields, low word first.
std::uint64_t read_u64_le(std::istream& in);

}  // namespace tq::ac3
