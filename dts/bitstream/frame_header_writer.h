// The Core frame header: 104 bits (13 bytes), no header CRC.
#pragma once

#include <cstdint>

#include "dts/bitstream/core_frame.h"
#include "dts/bitstream/dts_bit_writer.h"

namespace tq::dts {

// Field widths in bits, in stream order.
namespace frame_header_bits {
inline constexpr std::uint32_t kSync = 32;
inline constexpr std::uint32_t kFtype = 1;
inline constexpr std::uint32_t kShort = 5;
inline constexpr std::uint32_t kCpf = 1;
inline constexpr std::uint32_t kNblks = 7;
inline constexpr std::uint32_t kFsize = 14;
inline constexpr std::uint32_t kAmode = 6;
inline constexpr std::uint32_t kSfreq = 4;
inline constexpr std::uint32_t kRate = 5;
inline constexpr std::uint32_t kReserved = 1;
inline constexpr std::uint32_t kDynf = 1;
inline constexpr std::uint32_t kTimef = 1;
inline constexpr std::uint32_t kAuxf = 1;
inline constexpr std::uint32_t kHdcd = 1;
inline constexpr std::uint32_t kExtAudioId = 3;
inline constexpr std::uint32_t kExtAudio = 1;
inline constexpr std::uint32_t kAspf = 1;
inline constexpr std::uint32_t kLff = 2;
inline constexpr std::uint32_t kHflag = 1;
inline constexpr std::uint32_t kFilts = 1;
inline constexpr std::uint32_t kVernum = 4;
inline constexpr std::uint32_t kChist = 2;
inline constexpr std::uint32_t kPcmr = 3;
inline constexpr std::uint32_t kSumf = 1;
inline constexpr std::uint32_t kSums = 1;
inline constexpr std::uint32_t kDialnorm = 4;
inline constexpr std::uint32_t kTotal = 104;
}  // namespace frame_header_bits

inline constexpr std::uint32_t kDtsSyncWord = 0x7FFE8001u;
inline constexpr std::uint32_t kMinFrameBytes = 96;
inline constexpr std::uint32_t kMaxFrameBytes = 16384;

// SFREQ code of a sample rate (8000 -> 1, 16000 -> 2, 32000 -> 3, 11025 -> 6,
// 22050 -> 7, 44100 -> 8, 12000 -> 11, 24000 -> 12, 48000 -> 13). Any other
// rate throws std::invalid_argument "unsupported DTS sample rate".
std::uint8_t dts_sample_rate_code(std::uint32_t sample_rate);

// RATE code of a bit rate (32000 -> 0 ... 1411200 -> 22, 1472000 -> 23,
// 1536000 -> 24). Any other rate throws std::invalid_argument
// "unsupported DTS bitrate".
std::uint8_t dts_bit_rate_code(std::uint32_t bit_rate);

// PCMR code of the source resolution: 16 -> 0 (ES 0) / 1 (ES 1), 20 -> 2 / 3,
// 24 -> 6 / 5 (any non-zero ES counts as 1). Other widths throw
// std::invalid_argument "PCM bits must be 16,20,24".
std::uint8_t dts_pcm_resolution_code(std::uint32_t pcm_bits, std::uint8_t es);

// Writes the frame header of `frame`. Checks, before any bit is written and in
// this order (std::invalid_argument): FSIZE 96..16384 "frame size 96..16384",
// NBLKS >= 5 "NBLKS < 5", CPF 0 "CPF/HCRC generation disabled", then the
// sample-rate, bit-rate and PCM-resolution lookups. One-bit flags are written
// as 1 when the field is non-zero; multi-bit fields as they stand (a value
// wider than its field throws the writer's "value does not fit bit width").
void write_frame_header(DtsBitWriter& writer, const DtsCoreFrame& frame);

}  // namespace tq::dts
