/*
 * Converts interleaved little-endian PCM into one vector of doubles per layout channel:
 * deinterleave_pcm validates the input, maps each interleaved slot to its output channel through
 * source_order and the layout's speakers, then picks a converter by format and runs
 * convert_frames, which writes each sample straight into the mapped vector. Integers are scaled by
 * 2^-(bits-1), so full negative scale lands on -1.0.
 */
#include "dts/input/pcm_deinterleave.h"

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "dts/input/pcm_format.h"

namespace tq::dts {

namespace {

constexpr double kScale16 = 1.0 / 32768.0;          // 2^-15
constexpr double kScale24 = 1.0 / 8388608.0;        // 2^-23
constexpr double kScale32 = 1.0 / 2147483648.0;     // 2^-31

inline double s16_sample(const std::uint8_t* p) {
    // Bytes 00 80 give 0x8000, read as -32768, times 2^-15 is -1.0.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8))) * kScale16;
}

inline double s24_sample(const std::uint8_t* p) {
    // Place the 24 bits at the top of a 32-bit word, then shift back: sign extension from bit 23.
    const std::uint32_t u = (std::uint32_t{p[0]} << 8) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 24);
    // Bytes 00 00 80 give 0x80000000; the shift back yields -8388608, and times 2^-23 that is
    // -1.0.
    return (static_cast<std::int32_t>(u) >> 8) * kScale24;
}

inline double s32_sample(const std::uint8_t* p) {
    const std::uint32_t u =
        std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    return static_cast<std::int32_t>(u) * kScale32;
}

inline double f32_sample(const std::uint8_t* p) {
    const std::uint32_t u =
        std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    float f;
    std::memcpy(&f, &u, sizeof f);
    // Floats are clamped to -1..1, and a NaN comes out as 1.0.
    if (std::isnan(f)) return 1.0;
    if (f > 1.0f) return 1.0;
    if (f < -1.0f) return -1.0;
    return f;
}

// Templated on the converter so each format gets its own loop; slot s of every frame goes to
// dst[s], which deinterleave_pcm has pointed at an output channel's storage.
template <double (*Convert)(const std::uint8_t*)>
void convert_frames(const std::uint8_t* bytes, std::uint32_t frame_count, std::size_t slots,
                    std::size_t bytes_per_sample, const std::array<double*, 6>& dst) {
    const std::size_t frame_bytes = slots * bytes_per_sample;
    for (std::uint32_t f = 0; f < frame_count; ++f) {
        const std::uint8_t* frame = bytes + f * frame_bytes;
        for (std::size_t s = 0; s < slots; ++s) dst[s][f] = Convert(frame + s * bytes_per_sample);
    }
}

}  // namespace

void deinterleave_pcm(const std::uint8_t* bytes, std::uint32_t frame_count, const PcmInputInfo& info,
                      std::vector<std::vector<double>>& channels) {
    if (bytes == nullptr && frame_count > 0) throw std::invalid_argument("null PCM data");
    const std::size_t channel_count = info.layout.channels;
    if (info.source_order.size() != channel_count) throw std::runtime_error("PCM source order/layout mismatch");

    channels.resize(channel_count);
    // Every channel is sized and zeroed before any pointer is taken, so the dst pointers stay
    // valid, and a zero frame count returns empty channels.
    for (auto& channel : channels) channel.assign(frame_count, 0.0);
    if (frame_count == 0) return;

    // Output channel of each interleaved slot: the first layout channel with the slot's speaker.
    std::array<double*, 6> dst{};
    // For 5.1, the default source order L R C LFE Ls Rs against Core order C L R Ls Rs LFE sends
    // slot 0 to channel 1, slot 2 to channel 0 and slot 3 to channel 5.
    for (std::size_t s = 0; s < channel_count; ++s) {
        std::size_t c = 0;
        while (c < channel_count && info.layout.speakers[c] != info.source_order[s]) ++c;
        if (c == channel_count) throw std::runtime_error("source speaker not present in selected layout");
        dst[s] = channels[c].data();
    }

    switch (info.format) {
        case kPcmS16: convert_frames<s16_sample>(bytes, frame_count, channel_count, 2, dst); break;
        case kPcmS24: convert_frames<s24_sample>(bytes, frame_count, channel_count, 3, dst); break;
        case kPcmS32: convert_frames<s32_sample>(bytes, frame_count, channel_count, 4, dst); break;
        case kPcmF32: convert_frames<f32_sample>(bytes, frame_count, channel_count, 4, dst); break;
        default: throw std::invalid_argument("unsupported PCM format code");
    }
}

}  // namespace tq::dts
