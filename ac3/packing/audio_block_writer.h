// Writes one AC-3 audio block of a non-silent frame: block switch and dither
// flags, coupling strategy and coordinates, rematrix flags, exponent
// strategies and exponents, bit-allocation parameters and SNR offsets, and
// the mantissas.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/bitstream/bit_writer.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {

// Everything of one block before its mantissas; no field depends on the baps,
// so its length is the same at every SNR offset. `csnroffst` is the block's
// coarse SNR offset where it sends its SNR offsets, and empty where it keeps
// the block before's.
void write_block_side_info(BitWriter& writer, std::uint32_t block, std::uint32_t acmod, std::uint32_t fbw_channels,
                           bool lfe_on, const BlockAnalysis& record, const FramePlan& plan,
                           std::optional<std::uint8_t> csnroffst, bool rematrix_changed);

// The whole block, its mantissas quantised by `baps` (one vector per channel
// in A/52 mantissa order: each full-bandwidth channel, the coupling channel
// after the first, then the LFE; each over the channel's whole exponent
// vector).
void write_audio_block(BitWriter& writer, std::uint32_t block, std::uint32_t acmod, std::uint32_t fbw_channels,
                       bool lfe_on, const BlockAnalysis& record, const FramePlan& plan,
                       std::optional<std::uint8_t> csnroffst, bool rematrix_changed,
                       const std::vector<std::vector<std::uint8_t>>& baps);

}  // namespace tq::ac3
