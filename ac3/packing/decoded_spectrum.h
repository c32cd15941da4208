// What a decoder rebuilds from a frame: the transform coefficients of every
// block and full-bandwidth channel, from the mantissas as quantised at one
// coarse SNR offset (coupled channels from the coupling channel and their
// coordinates, rematrixing undone). The encoder listens to its own trial
// codings with it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {

// Per block, per full-bandwidth channel (A/52 order): 256 coefficients,
// zero above the channel's coded end and wherever a mantissa gets no bits.
using DecodedSpectrum = std::array<std::vector<Coefficients256>, 6>;

DecodedSpectrum decoded_spectrum(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                 std::uint32_t fbw_channels, bool lfe_on, std::uint8_t csnroffst);

}  // namespace tq::ac3
