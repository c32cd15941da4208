// The A/52 CRC (generator x^16 + x^15 + x^2 + 1, no reflection, no final XOR)
// over any run of bits, and the filling of a frame's CRC words.
//
// crc1 sits at the start of the region it protects, so it cannot be found by
// running the CRC up to it. Since the CRC from 0 is linear in the region's
// bits, the field value that zeroes the region's CRC is the solution of a
// 16 x 16 system over GF(2), solved once per (field offset, region length)
// and cached for the life of the process.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tq::ac3 {

inline constexpr std::uint16_t kCrc16Poly = 0x8005;

// CRC of `bit_count` bits of `data` starting at `start_bit` (bit 0 is the most
// significant bit of byte 0), from `initial`. The bits must lie inside `data`.
std::uint16_t crc16_bits(std::span<const std::uint8_t> data, std::uint64_t start_bit, std::uint64_t bit_count,
                         std::uint16_t initial);

// Column k: the 16-bit field pattern (bit j = the field's j-th bit in stream
// order) that changes the region's CRC in bit k only.
using CrcPatchColumns = std::array<std::uint16_t, 16>;

// Solves the columns for a field `offset` bits into a region of `region_bits`.
// Throws "CRC patch field/region out of range" or "CRC patch matrix is singular".
CrcPatchColumns solve_crc_patch_matrix(std::uint32_t offset, std::uint32_t region_bits);

// The cached columns for a key, solved and inserted under the cache's mutex
// on first use. The reference stays valid for the life of the process.
const CrcPatchColumns& crc_patch_columns(std::uint32_t offset, std::uint32_t region_bits);

// Number of keys in the cache (for tests of its growth).
std::size_t crc_patch_cache_size();

// Fills the 16-bit field at `field_bit` so that the CRC (from 0) of the
// `region_bits` bits from `region_start_bit` is zero.
// Throws "CRC patch field/region out of range" when the field is not inside
// the region or the region not inside the buffer.
void patch_crc_field(std::vector<std::uint8_t>& frame, std::uint32_t field_bit, std::uint32_t region_start_bit,
                     std::uint32_t region_bits);

// Bit length of the crc1 region of a frame of `frame_words` 16-bit words:
// from bit 16 to the five-eighths point 16 * (W/2 + W/8).
inline std::uint32_t crc1_region_end_bit(std::uint32_t frame_words) {
    return 16u * ((frame_words >> 1) + (frame_words >> 3));
}

// Solves crc1 and then crc2 (whose region contains crc1) of a packed frame
// whose size is `frame_words` 16-bit words and whose two CRC words are in place.
void patch_frame_crcs(std::vector<std::uint8_t>& frame, std::uint32_t frame_words);

}  // namespace tq::ac3
