// The bit allocation of one frame across the SNR fit: the masking curve of
// every exponent set the frame sends is computed once, and each coarse SNR
// offset tried then only compares exponents with the offset curves.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ac3/alloc/bit_allocation.h"
#include "ac3/analysis/block_analysis.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {

class FrameAllocation {
public:
    FrameAllocation(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels,
                    bool lfe_on);

    // The baps of block `block` in A/52 mantissa order (each full-bandwidth
    // channel, the coupling channel after the first, then the LFE), each over
    // the channel's whole exponent vector with zeros outside its coded range.
    // A channel that reuses its exponents gets the baps of the block that
    // sent them (same exponents, same offsets).
    std::vector<std::vector<std::uint8_t>> block_baps(std::uint32_t block, std::uint8_t csnroffst) const;

    // The mantissa bits of all six blocks.
    std::uint32_t mantissa_bits(std::uint8_t csnroffst) const;

private:
    struct Channel {
        std::uint8_t fine_snr = 0;
        std::array<std::uint32_t, 6> curve_of_block{};  // index into curves_ of the set each block uses
    };
    std::vector<MaskingCurve> curves_;
    std::vector<std::uint8_t> curve_fine_snr_;
    std::vector<Channel> channels_;
};

}  // namespace tq::ac3
