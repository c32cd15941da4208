// The A/52 parametric bit allocation at 48 kHz: from a channel's exponents and
// the allocation codes to one bap (bit allocation pointer) per coefficient,
// exactly as a decoder computes it. No delta bit allocation.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ac3/bitstream/bit_allocation_codes.h"

namespace tq::ac3 {

struct BitAllocParams {
    std::uint8_t sdcycod = kSdcycod;    // 0..3
    std::uint8_t fdcycod = kFdcycod;    // 0..3
    std::uint8_t sgaincod = kSgaincod;  // 0..3
    std::uint8_t dbpbcod = kDbpbcod;    // 0..3
    std::uint8_t floorcod = kFloorcod;  // 0..7
    std::uint8_t fgaincod = kFgaincod;  // 0..7
    std::uint8_t csnroffst = 0;  // 0..63
    std::uint8_t fsnroffst = 0;  // 0..15
};

// The encoder's fixed codes with the given SNR offsets.
BitAllocParams encoder_bit_alloc_params(std::uint8_t csnroffst, std::uint8_t fsnroffst);

// baps for coefficients start..end-1 of a full-bandwidth or LFE channel (0
// elsewhere); the result has the exponents' length.
std::vector<std::uint8_t> compute_bap(std::span<const std::uint8_t> exponents, std::uint32_t start,
                                      std::uint32_t end, const BitAllocParams& params);

// How many coefficients of start..end-1 get each bap (0..15): the allocation
// of compute_bap, counted instead of stored.
using BapHistogram = std::array<std::uint32_t, 16>;
BapHistogram compute_bap_histogram(std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
                                   const BitAllocParams& params);

// The same for the coupling channel, whose leaks start from the A/52 codes
// cplfleak and cplsleak (0..7) and which has no low-frequency compensation.
std::vector<std::uint8_t> compute_bap_coupled(std::span<const std::uint8_t> exponents, std::uint32_t start,
                                              std::uint32_t end, const BitAllocParams& params,
                                              std::uint8_t fast_leak, std::uint8_t slow_leak);

}  // namespace tq::ac3
