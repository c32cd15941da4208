// Subframe side information: subsubframe count, prediction modes and VQ
// indices, bit allocation, transient modes and scale factors.
//
// Stream layout, per subframe: SSC - 1 (2 bits), PSC (3); PMODE (1 bit per
// channel and subband < SUBS); PVQ (12 bits per subband with PMODE 1); ABITS
// (4 bits with BHUFF 5, 5 with BHUFF 6, per subband < VQSUB); TMODE only when
// SSC > 1 (the THUFF codebook, per subband with ABITS > 0); scale factors
// (6 bits with SHUFF 5, 7 with SHUFF 6, per subband with ABITS > 0: SCALES,
// then SCALES2 when TMODE > 0). Each field runs over every channel before the
// next field. No joint-intensity, dynamic-range or CRC fields.
#pragma once

#include <cstdint>

#include "dts/bitstream/core_frame.h"
#include "dts/bitstream/dts_bit_writer.h"

namespace tq::dts {

namespace side_info_bits {
inline constexpr std::uint32_t kSsc = 2;
inline constexpr std::uint32_t kPsc = 3;
inline constexpr std::uint32_t kPmode = 1;
inline constexpr std::uint32_t kPvq = 12;
inline constexpr std::uint32_t kAbitsBhuff5 = 4;
inline constexpr std::uint32_t kAbitsBhuff6 = 5;
inline constexpr std::uint32_t kScaleShuff5 = 6;
inline constexpr std::uint32_t kScaleShuff6 = 7;
}  // namespace side_info_bits

// Validates the header for `channels`, rejects an SSC outside 1..4 with
// std::invalid_argument "DTS SSC subsubframes must be 1..4", and returns side
// information with that SSC, PSC 0, and zeroed PMODE/PVQ (SUBS[c] each) and
// ABITS/TMODE/SCALES/SCALES2 (VQSUB[c] each) for every channel.
SubframeSideInfo make_subframe_side_info(const PrimaryAudioHeader& header, std::uint32_t channels, std::uint8_t ssc);

// Validates the header, then the side information; std::invalid_argument,
// first failure wins:
//   "SSC out of range" (0 or above 4), "PSC out of range" (8 or more),
//   "Phase-3 baseline does not emit partial subsubframes" (PSC not 0),
//   "side-info channel vector size mismatch";
//   per channel: "Phase-3 baseline requires linear BHUFF 5 or 6",
//   "Phase-3 baseline requires linear SHUFF 5 or 6", "Phase-3 baseline
//   disables joint intensity coding" (JOINX not 0), "prediction vector size
//   mismatch", "ABITS/TMODE/SCALE vector size mismatch";
//   per subband < SUBS: "DTS PMODE must be 0 or 1", "DTS PVQ index exceeds
//   12-bit range", "PVQ must be zero when PMODE is zero";
//   per subband < VQSUB: "ABITS does not fit selected linear BHUFF" (above 15
//   with BHUFF 5, above 26 with BHUFF 6);
//   then per subband < VQSUB: "TMODE out of range", "TMODE must be zero for
//   SSC=1", "TMODE transition lies outside subframe" (TMODE >= SSC), "TMODE
//   absent when ABITS is zero", "scale index does not fit selected SHUFF",
//   "scale factor must be absent/zero when ABITS is zero", "second scale only
//   present when TMODE>0".
void validate_subframe_side_info(const SubframeSideInfo& side, const PrimaryAudioHeader& header,
                                 std::uint32_t channels);

// Validates, then writes the side information.
void write_subframe_side_info(DtsBitWriter& writer, const SubframeSideInfo& side, const PrimaryAudioHeader& header,
                              std::uint32_t channels);

// TMODE codebooks (THUFF 0..3; code / length for TMODE 0, 1, 2, 3):
//   0: 0/1 2/2 6/3 7/3   1: 2/2 6/3 7/3 0/1   2: 6/3 7/3 0/1 2/2   3: 0/2 1/2 2/2 3/2
// Both throw std::invalid_argument "DTS TMODE book/value out of range" for a
// book or value of 4 or more.
std::uint32_t tmode_code_length(std::uint8_t book, std::uint8_t value);
void write_tmode(DtsBitWriter& writer, std::uint8_t book, std::uint8_t value);

}  // namespace tq::dts
