// PCM sample format codes of tq-dts, shared by the raw-PCM options, the WAVE
// parser and the de-interleaver.
//
//   code  name     bytes  sample                          as double
//   0     "s16le"  2      signed 16-bit little-endian     v * 2^-15
//   1     "s24le"  3      signed 24-bit little-endian     v * 2^-23
//   2     "s32le"  4      signed 32-bit little-endian     v * 2^-31
//   3     "f32le"  4      IEEE single, little-endian      clamped to -1..1, NaN -> 1
//
// Any other code has 0 bytes per sample and the name "?".
#pragma once

#include <cstdint>
#include <string_view>

namespace tq::dts {

inline constexpr std::uint32_t kPcmS16 = 0;
inline constexpr std::uint32_t kPcmS24 = 1;
inline constexpr std::uint32_t kPcmS32 = 2;
inline constexpr std::uint32_t kPcmF32 = 3;

std::uint32_t pcm_bytes_per_sample(std::uint32_t code);
const char* pcm_format_name(std::uint32_t code);

// Exact, case-sensitive: "s16le", "s24le", "s32le" or "f32le" stores the code
// and returns true; any other text returns false and leaves `code` alone.
bool parse_pcm_format(std::string_view text, std::uint32_t& code);

}  // namespace tq::dts
