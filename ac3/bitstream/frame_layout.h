// The parts of an AC-3 frame that every frame shares: syncinfo, the bit
// stream information (BSI) with the values this encoder always chooses, and
// the end of the frame (auxiliary zero bits, auxdatae, crcrsv, crc2), plus
// the channel-count to audio-coding-mode rule. Audio blocks are written in
// between by the silent-block writer or the frame packer.
#pragma once

#include <cstdint>
#include <vector>

#include "ac3/bitstream/bit_writer.h"
#include "ac3/bitstream/bitrate_table.h"

namespace tq::ac3 {

// A/52 sync word and the fixed field values this encoder writes.
inline constexpr std::uint32_t kAc3SyncWord = 0x0B77;
inline constexpr std::uint32_t kAc3Bsid = 8;
inline constexpr std::uint32_t kAc3SamplesPerFrame = 1536;
// Bits from the end of the audio blocks' space to the frame's end:
// auxdatae (1), crcrsv (1), crc2 (16).
inline constexpr std::uint32_t kFrameEndBits = 18;

// 1 -> 1 (1/0), 2 -> 2 (2/0), 3 -> 3 (3/0), 4 -> 6 (2/2), 5 -> 7 (3/2),
// 6 -> 7 (3/2) with the LFE on. Any other count throws
// "AC-3 supports 1..5 full-bandwidth channels plus optional LFE".
std::uint8_t acmod_for_channels(std::uint32_t channels);

// Full-bandwidth channels of an acmod (1..7).
std::uint32_t fbw_channels_for_acmod(std::uint32_t acmod);

// syncword, a zero crc1 (bit 16), fscod 0 (48 kHz) and frmsizecod.
void write_syncinfo(BitWriter& writer, const Ac3BitrateInfo& rate);

// The BSI; dialnorm_db -31..-1 is written as its magnitude.
void write_bsi(BitWriter& writer, std::uint32_t acmod, bool lfe_on, std::int32_t dialnorm_db);

// Pads with zero bits until exactly 18 bits remain in the frame, then writes
// auxdatae 0, crcrsv 0 and a zero crc2. When the blocks already use more than
// frame_bits - 18 bits it throws `overflow_message`.
void write_frame_end(BitWriter& writer, const Ac3BitrateInfo& rate, const char* overflow_message);

// Solves crc1 and crc2 of a frame written by the three writers above and
// returns its bytes. Throws "internal AC-3 frame packing size error" when the
// frame is not exactly rate.frame_bytes long.
std::vector<std::uint8_t> finish_frame(BitWriter& writer, const Ac3BitrateInfo& rate);

}  // namespace tq::ac3
