// Finding the first DTS Core sync word in any of the four packings
// (ETSI TS 102 114: 0x7FFE8001 and its 14-bit form).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq::dtswav {

// Tests each position i with i + 6 <= n, first match wins, in the order
// 16-bit BE, 16-bit LE, 14-bit BE, 14-bit LE. Returns the packing code (0 when
// none) and stores the position in *offset when offset is not null. A sync in
// the last five bytes is never found; the position need not be even.
int find_dts_sync(const std::uint8_t* bytes, std::size_t n, std::uint32_t* offset);

// "16-bit big-endian" ... "14-bit little-endian", "unknown" for other codes.
const char* packing_name(int packing);

}  // namespace tq::dtswav
