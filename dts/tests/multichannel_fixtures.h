// Multichannel WAVE, raw and tone fixtures for the end-to-end tests of the
// 3.0 to 5.1 paths, and the few measurements those tests make on streams and
// decoded audio.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "testing/signals.h"
#include "testing/wav_fixture.h"

namespace tq::dts::testing {

// A built-in layout as a WAVE file carries it. Every mask listed gives the
// layout's default interleaved order (L R [C] [LFE] [Ls Rs]), which is also
// the order in which ffmpeg hands back the decoded channels.
struct MultichannelLayoutCase {
    const char* name;
    std::uint16_t channels;
    std::uint32_t mask;        // WAVEFORMATEXTENSIBLE speaker mask
    std::uint32_t other_mask;  // the same layout with side instead of back surrounds (or 0)
    std::uint32_t amode;
    bool has_lfe;
    const char* ffprobe_layout;
    int lfe_slot;  // index of the LFE in file order, -1 without
};

inline const std::vector<MultichannelLayoutCase>& multichannel_layouts() {
    static const std::vector<MultichannelLayoutCase> cases = {
        {"3.0", 3, 0x7, 0, 5, false, "3.0", -1},
        {"4.0", 4, 0x33, 0x603, 8, false, "quad(side)", -1},
        {"5.0", 5, 0x37, 0x607, 9, false, "5.0(side)", -1},
        {"5.1", 6, 0x3F, 0x60F, 9, true, "5.1(side)", 3},
    };
    return cases;
}

inline const MultichannelLayoutCase& multichannel_layout(const std::string& name) {
    for (const auto& c : multichannel_layouts()) {
        if (name == c.name) return c;
    }
    throw std::runtime_error("no layout case " + name);
}

// The tone of each file slot: fronts and surrounds in the midrange, far
// apart; the LFE low, where the LFE channel lives.
inline double slot_tone_hz(const MultichannelLayoutCase& layout, int slot) {
    if (slot == layout.lfe_slot) return 30.0;
    static const double kTones[] = {500.0, 700.0, 900.0, 1300.0, 1100.0, 1500.0};
    return kTones[slot];
}

// One tone per file slot (amplitude 0.25); slots not in `active` stay silent
// (all slots are active when `active` is empty).
inline std::vector<std::vector<double>> tone_channels(const MultichannelLayoutCase& layout, double rate,
                                                      std::size_t frames, const std::vector<int>& active = {}) {
    std::vector<std::vector<double>> out;
    for (int slot = 0; slot < layout.channels; ++slot) {
        bool on = active.empty();
        for (const int a : active) on = on || a == slot;
        out.push_back(on ? tq::testing::sine(slot_tone_hz(layout, slot), rate, frames, 0.25)
                         : std::vector<double>(frames, 0.0));
    }
    return out;
}

// Every slot its own noise, with a level step halfway through.
inline std::vector<std::vector<double>> noise_channels(int channels, std::size_t frames, std::uint64_t seed) {
    std::vector<std::vector<double>> out;
    for (int c = 0; c < channels; ++c) {
        auto noise = tq::testing::pink_noise(frames, 0.5, seed + static_cast<std::uint64_t>(c));
        for (std::size_t i = frames / 2; i < frames; ++i) noise[i] *= 0.1;
        out.push_back(std::move(noise));
    }
    return out;
}

inline tq::testing::WavShape multichannel_shape(const MultichannelLayoutCase& layout, std::uint32_t rate,
                                              std::uint16_t bits, std::uint32_t mask) {
    tq::testing::WavShape shape;
    shape.sample_rate = rate;
    shape.channels = layout.channels;
    shape.bits_per_sample = bits;
    shape.extensible = true;
    shape.channel_mask = mask;
    return shape;
}

inline std::vector<std::uint8_t> multichannel_wav(const MultichannelLayoutCase& layout, std::uint32_t rate,
                                                  std::uint16_t bits, std::uint32_t mask,
                                                  const std::vector<std::vector<double>>& channels) {
    return tq::testing::make_wav_from_doubles(multichannel_shape(layout, rate, bits, mask),
                                              tq::testing::interleave(channels));
}

// The same samples as headerless little-endian PCM of `bits` bits.
inline std::vector<std::uint8_t> multichannel_raw(int bits, const std::vector<std::vector<double>>& channels) {
    std::vector<std::int32_t> ints;
    for (const double v : tq::testing::interleave(channels)) ints.push_back(tq::testing::quantize_sample(v, bits));
    return tq::testing::pcm_bytes(ints, bits);
}

// Frame sizes of a constant-bitrate stream of 1024-sample frames: frame i
// holds floor((i + 1) x R) - floor(i x R) bytes, R = bit rate x 1024 / (8 x rate).
inline std::vector<std::uint32_t> expected_frame_sizes(std::uint32_t rate, std::uint32_t bit_rate,
                                                       std::size_t frames) {
    const std::uint64_t num = std::uint64_t{bit_rate} * 1024;
    const std::uint64_t den = std::uint64_t{rate} * 8;
    std::vector<std::uint32_t> out;
    for (std::uint64_t i = 0; i < frames; ++i)
        out.push_back(static_cast<std::uint32_t>((i + 1) * num / den - i * num / den));
    return out;
}

using tq::testing::tone_amplitude;

}  // namespace tq::dts::testing
