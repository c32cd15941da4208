// The Core payload as tq-dts writes it: the primary audio coding header, then
// every subframe: side information, LFE bytes, direct (NFE) audio codes and
// DSYNC.
//
// Audio data per subframe: when the payload's LFF is 1 or 2, the 2 x LFF x SSC
// LFE codes (8 bits each) and the LFE scale index (8 bits); then for each
// channel, each subband < VQSUB with ABITS > 0, its 8 codes in ABITS - 3 bits
// (two's complement); then DSYNC (0xFFFF, 16 bits).
//
// This baseline payload codes one subsubframe per subframe (SSC 1) and every
// active subband directly (VQSUB = SUBS): a decoder reads codes once per
// subsubframe and high-frequency VQ indices for subbands VQSUB..SUBS-1, which
// this writer never emits, so it refuses anything else rather than write a
// stream that would lose sync.
#pragma once

#include <cstdint>

#include "dts/bitstream/core_frame.h"
#include "dts/bitstream/dts_bit_writer.h"

namespace tq::dts {

namespace payload_bits {
inline constexpr std::uint32_t kLfeCode = 8;
inline constexpr std::uint32_t kLfeScale = 8;
inline constexpr std::uint32_t kDsync = 16;
}  // namespace payload_bits

inline constexpr std::uint32_t kDsyncWord = 0xFFFFu;
inline constexpr std::uint32_t kCodesPerSubband = 8;

// ABITS - 3. ABITS outside 8..26 throws std::invalid_argument
// "NFE direct coding requires ABITS 8..26".
std::uint32_t nfe_code_bits(std::uint8_t abits);

// One direct code in ABITS - 3 bits, two's complement. Throws the error of
// nfe_code_bits, and std::invalid_argument "NFE quantization index out of
// signed range" for a code outside -2^(ABITS-4) .. 2^(ABITS-4) - 1.
void write_nfe_sample(DtsBitWriter& writer, std::int32_t code, std::uint8_t abits);

// A band's 8 direct codes, each as write_nfe_sample writes it, the same bits
// in the same order, packed into fewer writes. Checks every code before
// writing any; the errors of write_nfe_sample.
void write_nfe_band(DtsBitWriter& writer, const std::int32_t* codes, std::uint8_t abits);

void write_dsync(DtsBitWriter& writer);

// Writes the payload (header without AHCRC, then every subframe). Checks
// (std::invalid_argument), first failure wins: the primary header's checks;
// "subframe count mismatch" (subframes != SUBFS); "invalid DTS Core LFF"
// (above 2); "baseline payload requires VQSUB equal to SUBS"; then per
// subframe: the side information's checks; "baseline payload requires SSC 1";
// "LFE sample count does not match LFF/SSC"; "LFE samples present while LFF is
// zero"; "AUDIO band count mismatch" (a channel's codes not 8 per VQSUB
// subband); "baseline payload supports direct NFE ABITS >= 8 only"; the
// errors of write_nfe_sample.
void write_baseline_payload(DtsBitWriter& writer, const CorePayload& payload);

}  // namespace tq::dts
