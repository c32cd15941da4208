// The primary audio coding header of a Core frame: subframe count, channels
// and, per channel, the subband counts and coding selectors.
//
// Stream layout: SUBFS - 1 (4 bits), PCHS - 1 (3); then each per-channel field
// for all channels before the next field: SUBS - 2 (5), VQSUB - 1 (5), JOINX
// (3), THUFF (2), SHUFF (3), BHUFF (3); the selectors SEL for ABITS 1 (1 bit
// per channel), 2..5 (2 bits), 6..10 (3 bits), each ABITS for all channels in
// turn; then a 2-bit zero (scale adjustment 1.0) per ABITS and channel whose
// selector is below the group's largest value (1, 3, 7). No AHCRC.
// With the default selectors the header takes 7 + 45 x channels bits.
#pragma once

#include <cstdint>

#include "dts/bitstream/core_frame.h"
#include "dts/bitstream/dts_bit_writer.h"

namespace tq::dts {

namespace primary_header_bits {
inline constexpr std::uint32_t kSubfs = 4;
inline constexpr std::uint32_t kPchs = 3;
inline constexpr std::uint32_t kSubs = 5;
inline constexpr std::uint32_t kVqsub = 5;
inline constexpr std::uint32_t kJoinx = 3;
inline constexpr std::uint32_t kThuff = 2;
inline constexpr std::uint32_t kShuff = 3;
inline constexpr std::uint32_t kBhuff = 3;
inline constexpr std::uint32_t kSelAbits1 = 1;
inline constexpr std::uint32_t kSelAbits2To5 = 2;
inline constexpr std::uint32_t kSelAbits6To10 = 3;
inline constexpr std::uint32_t kAdj = 2;
}  // namespace primary_header_bits

inline constexpr std::uint32_t kMaxPrimaryChannels = 5;
inline constexpr std::uint32_t kSelectorCount = 10;  // ABITS 1..10

// Primary channels of an AMODE: 0 -> 1; 1..4 -> 2; 5, 6 -> 3; 7, 8 -> 4;
// 9 -> 5. Anything else throws std::runtime_error "unsupported AMODE".
std::uint32_t amode_primary_channels(std::uint8_t amode);

// SUBFS 1 and, for every channel, the given SUBS and VQSUB, JOINX 0, THUFF 0,
// SHUFF 5, BHUFF 5 and SEL {1, 3, 3, 3, 3, 7, 7, 7, 7, 7} (direct codes for
// every ABITS, so no adjustment index is written). Checks nothing.
PrimaryAudioHeader make_primary_audio_header(std::uint32_t channels, std::uint8_t subs, std::uint8_t vqsub);

// Throws std::invalid_argument, first failure wins:
//   "DTS core primary channels must be 1..5"
//   "SUBFS out of range" (0 or above 16)
//   "primary header channel vector size mismatch" (any vector not `channels` long)
//   then per channel: "SUBS out of range" (2..32), "VQSUB out of range" (1..32),
//   "primary header selector out of range" (JOINX > 7, THUFF > 3, SHUFF > 6,
//   BHUFF > 6), "SEL vector must contain ABITS 1..10", "SEL ABITS=1 out of
//   range" (> 1), "SEL ABITS=2..5 out of range" (> 3), "SEL ABITS=6..10 out of
//   range" (> 7).
void validate_primary_audio_header(const PrimaryAudioHeader& header, std::uint32_t channels);

// Validates (channels = SUBS.size()) and writes the header. A request for the
// header CRC throws std::invalid_argument "TQ-DTS does not generate legacy
// AHCRC/CPF" after the header bits are written.
void write_primary_audio_header(DtsBitWriter& writer, const PrimaryAudioHeader& header, bool with_ahcrc);

}  // namespace tq::dts
