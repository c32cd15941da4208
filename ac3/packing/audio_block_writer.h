// Writes one AC-3 audio block of a non-silent frame: block switch and dither
// flags, coupling strategy and coordinates, rematrix flags, exponent
// strategies and exponents, bit-allocation parameters and SNR offsets, and
// the mantissas. A counting writer gets the mantissas' bit count only.
#pragma once

#include <cstdint>

#include "ac3/analysis/block_analysis.h"
#include "ac3/bitstream/bit_writer.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {

void write_audio_block(BitWriter& writer, std::uint32_t block, std::uint32_t acmod, std::uint32_t fbw_channels,
                       bool lfe_on, const BlockAnalysis& record, const FramePlan& plan, std::uint8_t csnroffst,
                       bool rematrix_changed);

}  // namespace tq::ac3
