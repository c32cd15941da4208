// The head of one AC-3 frame: syncinfo and the leading BSI fields, as the
// verifier reads them (A/52 order and widths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq::ac3 {

struct Ac3HeaderInfo {
    bool valid = false;
    std::string error;  // why parsing failed; empty when valid
    std::uint16_t syncword = 0;
    std::uint8_t fscod = 0;
    std::uint8_t frmsizecod = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t bitrate_kbps = 0;
    std::uint16_t frame_bytes = 0;
    std::uint8_t bsid = 0;
    std::uint8_t bsmod = 0;
    std::uint8_t acmod = 0;
    bool lfeon = false;
    std::int32_t dialnorm_db = -31;
};

// Reads n (<= 32) bits MSB first at *bit_pos and advances it; reading past
// size * 8 bits or n above 32 throws "truncated AC-3 header".
std::uint32_t read_header_bits(const std::uint8_t* bytes, std::size_t size, std::uint64_t& bit_pos, std::uint32_t n);

// Never throws: a failure leaves `valid` false with the reason in `error`.
// The head needs at most 8 bytes.
Ac3HeaderInfo parse_ac3_header(const std::uint8_t* bytes, std::size_t size);

}  // namespace tq::ac3
