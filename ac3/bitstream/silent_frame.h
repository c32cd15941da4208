// All-silent AC-3 frames: D15 exponents of 15 over 73 coefficients per
// channel in block 0, reused in blocks 1..5, coarse and fine SNR offsets 0,
// so no mantissa carries a bit and a decoder outputs exact zeros.
#pragma once

#include <cstdint>
#include <vector>

#include "ac3/bitstream/bit_writer.h"
#include "ac3/options/encoder_options.h"

namespace tq::ac3 {

// One silent audio block (block 0..5).
void write_silent_block(BitWriter& writer, std::uint32_t block, std::uint32_t acmod, std::uint32_t fbw_channels,
                        bool lfe_on);

// A complete silent frame for 1..6 interleaved channels (6: 5.1 with LFE).
// Throws "AC-3 side information exceeds selected frame size" when the blocks
// do not fit the bitrate's frame.
std::vector<std::uint8_t> pack_silent_frame(std::uint32_t bitrate_kbps, std::int32_t dialnorm_db,
                                            std::uint32_t channels);

// The silent frame the streaming drivers repeat for an all-silent input.
// Refuses a dialnorm outside -31..-1 with "dialnorm must be -31..-1 dB".
std::vector<std::uint8_t> make_silent_frame(std::uint32_t channels, const Ac3EncoderOptions& options);

// The dialnorm check every encoder entry runs before it writes anything.
void check_dialnorm(std::int32_t dialnorm_db);

}  // namespace tq::ac3
