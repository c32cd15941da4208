// Decoded DTS samples to 24-bit integers, the one conversion both the WAVE
// and the FLAC writer use, so the two outputs of one stream carry the same
// samples (FLAC stores each value shifted left by 8).
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct AVFrame;

namespace tq::dtswav {

inline constexpr std::int32_t kPcm24Min = -8388608;
inline constexpr std::int32_t kPcm24Max = 8388607;

// 32-bit integer sample: sign(x) x ((|x| + 128) >> 8) in 64 bits, i.e. divided
// by 256 with halves rounded away from zero, then clamped to 24 bits.
std::int32_t pcm24_from_s32(std::int32_t x);

// 16-bit integer sample: x x 256 (exact).
std::int32_t pcm24_from_s16(std::int16_t x);

// Float sample: clamped to -1.0..8388607/8388608, times 2^23, truncated toward
// zero. NaN becomes 0.
std::int32_t pcm24_from_float(float x);

// True for the decoder formats the converter takes: S16P, S32P and FLTP.
bool pcm24_format_supported(AVSampleFormat format);

// Appends nb_samples x channels 24-bit values to `out`, interleaved (each
// sample index, then each channel in order), from planar decoder output:
// planes[c] holds channel c's nb_samples samples in `format`.
// Throws std::runtime_error "unsupported decoder sample format" for any
// format but S16P, S32P and FLTP.
void append_interleaved_pcm24(AVSampleFormat format, const std::uint8_t* const* planes, int channels,
                              int nb_samples, std::vector<std::int32_t>& out);

// The same for one decoded frame, in the frame's own sample format. The
// frame's channel count must equal `channels` (the count the output was opened
// with); otherwise throws "DTS channel layout changed during stream".
void append_frame_pcm24(const AVFrame& frame, int channels, std::vector<std::int32_t>& out);

}  // namespace tq::dtswav
