/*
 * Turns planar decoder samples in S16P, S32P or FLTP into interleaved 24-bit integers appended to
 * a caller's vector. Three scalar converters each map one format into kPcm24Min..kPcm24Max.
 * interleave reads each plane with memcpy and writes every channels-th slot of the output.
 * append_interleaved_pcm24 checks the format, grows the vector once and picks the converter, and
 * append_frame_pcm24 checks the channel count before handing over the frame's extended_data
 * planes.
 */
#include "dtswav/decode/pcm24_conversion.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/frame.h>
}

namespace tq::dtswav {

std::int32_t pcm24_from_s32(std::int32_t x) {
    const std::int64_t wide = x;
    // Adding 128 to the magnitude before the shift rounds halves away from zero: 384 gives 512 >>
    // 8 = 2, 383 gives 1, -384 gives -2. The 64-bit width keeps INT32_MIN's magnitude
    // representable, and INT32_MAX yields 8388608, which the clamp below lowers to 8388607.
    const std::int64_t magnitude = (wide < 0 ? -wide : wide) + 128;
    std::int64_t value = magnitude >> 8;
    if (wide < 0) value = -value;
    if (value > kPcm24Max) value = kPcm24Max;
    if (value < kPcm24Min) value = kPcm24Min;
    return static_cast<std::int32_t>(value);
}

std::int32_t pcm24_from_s16(std::int16_t x) { return static_cast<std::int32_t>(x) * 256; }

std::int32_t pcm24_from_float(float x) {
    if (std::isnan(x)) return 0;
    double value = x;
    if (value < -1.0) value = -1.0;
    // The upper bound keeps 1.0 from producing 8388608: it maps to 8388607, while -1.0 gives
    // -8388608.
    if (value > 8388607.0 / 8388608.0) value = 8388607.0 / 8388608.0;
    return static_cast<std::int32_t>(value * 8388608.0);  // conversion truncates toward zero
}

bool pcm24_format_supported(AVSampleFormat format) {
    return format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_S32P || format == AV_SAMPLE_FMT_FLTP;
}

namespace {

// Reads sample i of one plane; planes are not guaranteed to be aligned for T.
template <typename T>
T plane_sample(const std::uint8_t* plane, int i) {
    T value;
    std::memcpy(&value, plane + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
    return value;
}

template <typename T, typename Convert>
void interleave(const std::uint8_t* const* planes, int channels, int nb_samples, std::int32_t* out,
                Convert convert) {
    for (int c = 0; c < channels; ++c) {
        const std::uint8_t* plane = planes[c];
        std::int32_t* dst = out + c;
        // dst starts at channel c and steps by channels: with 2 channels, channel 0 fills slots 0,
        // 2, 4 and channel 1 fills 1, 3, 5.
        for (int i = 0; i < nb_samples; ++i, dst += channels) *dst = convert(plane_sample<T>(plane, i));
    }
}

}  // namespace

void append_interleaved_pcm24(AVSampleFormat format, const std::uint8_t* const* planes, int channels,
                              int nb_samples, std::vector<std::int32_t>& out) {
    // The format is checked before the size test, so an unsupported format throws even for zero
    // samples, and out is left unchanged.
    if (!pcm24_format_supported(format)) throw std::runtime_error("unsupported decoder sample format");
    if (channels <= 0 || nb_samples <= 0) return;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(channels) * static_cast<std::size_t>(nb_samples));
    std::int32_t* dst = out.data() + start;
    switch (format) {
        case AV_SAMPLE_FMT_S16P: interleave<std::int16_t>(planes, channels, nb_samples, dst, pcm24_from_s16); break;
        case AV_SAMPLE_FMT_S32P: interleave<std::int32_t>(planes, channels, nb_samples, dst, pcm24_from_s32); break;
        default: interleave<float>(planes, channels, nb_samples, dst, pcm24_from_float); break;
    }
}

void append_frame_pcm24(const AVFrame& frame, int channels, std::vector<std::int32_t>& out) {
    if (frame.ch_layout.nb_channels != channels) throw std::runtime_error("DTS channel layout changed during stream");
    append_interleaved_pcm24(static_cast<AVSampleFormat>(frame.format), frame.extended_data, channels,
                             frame.nb_samples, out);
}

}  // namespace tq::dtswav
