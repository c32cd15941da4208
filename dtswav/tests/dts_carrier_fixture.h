// Test fixtures: real DTS streams made by the built tq-dts from generated
// PCM, and the ways a DTS stream is carried (16-bit little-endian words,
// 14-bit words, inside a 16-bit PCM WAVE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq::dtswav::testing {

using Bytes = std::vector<std::uint8_t>;

// A 16-bit big-endian DTS stream encoded by tq-dts from a generated sine
// WAVE of `frames` samples per channel: stereo, or 5.1 (L R C LFE Ls Rs, a
// tone of its own in each channel) when `channels` is 6. Made once per
// process and shape.
const Bytes& encoded_dts_stream(std::uint32_t sample_rate = 48000, std::size_t frames = 9 * 512, int channels = 2);

// Each byte pair swapped, as 16-bit little-endian PCM carries the stream.
Bytes to_le16(const Bytes& stream);

// 14 stream bits in each 16-bit word (the top two bits repeat bit 13), words
// written big- or little-endian. Each frame starts on a word of its own; its
// last word is filled with zero bits.
Bytes to_14bit(const Bytes& stream, bool big_endian);

// A 16-bit stereo PCM WAVE at 44100 Hz whose data chunk holds `leading_zeros`
// zero bytes, the payload, then `trailing_zeros` zero bytes.
Bytes wrap_in_wav(const Bytes& payload, std::size_t leading_zeros = 0, std::size_t trailing_zeros = 0);

// Byte offsets at which each frame of a 16-bit big-endian stream starts (FSIZE walk).
std::vector<std::size_t> frame_offsets(const Bytes& stream);

}  // namespace tq::dtswav::testing
