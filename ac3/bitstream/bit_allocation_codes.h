// The fixed bit-allocation codes this encoder uses: the allocator computes
// with them and block 0 of every frame sends them, so both read this one place.
#pragma once

#include <cstdint>

namespace tq::ac3 {

inline constexpr std::uint8_t kSdcycod = 2;   // slow decay, 0..3
inline constexpr std::uint8_t kFdcycod = 1;   // fast decay, 0..3
inline constexpr std::uint8_t kSgaincod = 1;  // slow gain, 0..3
inline constexpr std::uint8_t kDbpbcod = 2;   // dB per bit, 0..3
inline constexpr std::uint8_t kFloorcod = 4;  // masking floor, 0..7
inline constexpr std::uint8_t kFgaincod = 4;  // fast gain, 0..7

}  // namespace tq::ac3
