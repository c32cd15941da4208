// What a decoder rebuilds from a frame: the transform coefficients of every
// block and full-bandwidth channel, from the mantissas as quantised at the
// SNR offsets the fit chose (coupled channels from the coupling channel and their
// coordinates, rematrixing undone). The encoder listens to its own trial
// codings with it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/packing/frame_allocation.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {

// Per block, per full-bandwidth channel (A/52 order): 256 coefficients. The
// same shape holds a frame as analysed and as a decoder rebuilds it.
using FrameSpectrum = std::array<std::vector<Coefficients256>, 6>;

// Decoded: zero above the channel's coded end and wherever a mantissa gets
// no bits.
using DecodedSpectrum = FrameSpectrum;

// Decodes a frame block by block; the bit allocation is computed once.
class FrameDecoder {
public:
    // `csnroffst` and `onset_finer_steps` as in FittedFrame.
    FrameDecoder(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels,
                 bool lfe_on, std::uint8_t csnroffst, std::uint8_t onset_finer_steps);
    // The same from the frame's allocation as the SNR fit made it for these
    // blocks and plan (its masking curves not computed again), which the
    // decoder reads while it lives.
    FrameDecoder(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels,
                 bool lfe_on, std::uint8_t csnroffst, std::uint8_t onset_finer_steps,
                 const FrameAllocation& allocation);
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Block `block`'s full-bandwidth channels into out[0 .. fbw_channels - 1].
    void decode(std::uint32_t block, std::span<Coefficients256> out) const;

private:
    // Reads `given`, or an allocation of its own where it is null.
    FrameDecoder(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels,
                 bool lfe_on, std::uint8_t csnroffst, std::uint8_t onset_finer_steps, const FrameAllocation* given);

    std::span<const BlockAnalysis> blocks_;
    const FramePlan& plan_;
    std::uint32_t fbw_channels_;
    bool lfe_on_;
    std::uint8_t csnroffst_;
    std::uint8_t onset_finer_steps_;
    std::optional<FrameAllocation> own_allocation_;
    const FrameAllocation* allocation_;
    mutable FrameAllocation::BapRows baps_;  // the last block's, kept for the next
};

DecodedSpectrum decoded_spectrum(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                 std::uint32_t fbw_channels, bool lfe_on, std::uint8_t csnroffst,
                                 std::uint8_t onset_finer_steps);

}  // namespace tq::ac3
