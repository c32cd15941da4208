// Generated stereo material for the span24 tests: the signal, its subband
// blocks through the QMF banks, and the configurations the encoder's paths use.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "dts/qmf/qmf_analysis_bank.h"
#include "dts/span24/span24_quality_config.h"
#include "testing/signals.h"

namespace tq::dts::span24_test {

// Two tones, pink noise, a soft high tone and, every 0.2 s, a 64-sample click
// burst (transients), per channel; different in each channel.
inline std::vector<std::vector<double>> stereo_signal(std::size_t frames, double rate) {
    std::vector<std::vector<double>> ch;
    for (std::size_t c = 0; c < 2; ++c) {
        std::vector<double> x = tq::testing::pink_noise(frames, 0.25, 7 + c);
        const auto tone = tq::testing::sine(c == 0 ? 440.0 : 1250.0, rate, frames, 0.3);
        const auto high = tq::testing::sine(c == 0 ? 9000.0 : 6300.0, rate, frames, 0.05);
        const auto period = static_cast<std::size_t>(rate / 5);
        for (std::size_t n = 0; n < frames; ++n) {
            x[n] += tone[n] + high[n];
            const std::size_t at = n % period;
            if (at >= period / 2 && at < period / 2 + 64) x[n] += (at % 2 == 0 ? 0.3 : -0.3);
        }
        ch.push_back(std::move(x));
    }
    return ch;
}

// The subband blocks (L then R, 2048 values) of every 1024-sample frame, the
// last one zero-padded.
inline std::vector<std::vector<double>> subband_frames(const std::vector<std::vector<double>>& pcm) {
    std::array<QmfAnalysisBank, 2> banks;
    std::vector<std::vector<double>> frames;
    const std::size_t total = pcm[0].size();
    std::vector<double> block(1024);
    for (std::size_t at = 0; at < total; at += 1024) {
        std::vector<double> subbands(2048);
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t n = 0; n < 1024; ++n) block[n] = at + n < total ? pcm[c][at + n] : 0.0;
            banks[c].analyze_channel_frame(block.data(), std::span<double, 1024>(subbands.data() + 1024 * c, 1024));
        }
        frames.push_back(std::move(subbands));
    }
    return frames;
}

// The production-candidate settings of a stream.
inline Span24QualityConfig production_config(std::uint32_t rate, std::uint32_t bit_rate) {
    Span24QualityConfig config;
    config.max_abits_8 = 26;
    config.max_abits_24 = 26;
    config.jump = true;
    config.single_scale = !(rate == 48000 && bit_rate == 1024000);
    config.priority_family = 0;
    config.reserved_bits = 192;
    return config;
}

// The forced search modes: jump, single scale (before the 48 kHz / 1024 kbit/s
// exception of the candidate modes), priority family.
struct SearchMode {
    const char* name;
    bool jump;
    bool single_scale;
    std::uint8_t family;
    bool candidate;  // single scale off at 48 kHz / 1024 kbit/s
};
inline constexpr SearchMode kSearchModes[] = {
    {"absolute", false, true, 0, false},      {"absolute-tmode", false, false, 0, false},
    {"absolute-jump", true, true, 0, false},  {"candidate", false, true, 0, true},
    {"candidate-jump", true, true, 0, true},  {"log", false, true, 1, false},
    {"mask", false, true, 2, false},
};

inline Span24QualityConfig mode_config(const SearchMode& mode, std::uint32_t rate, std::uint32_t bit_rate) {
    Span24QualityConfig config;
    config.max_abits_8 = 26;
    config.max_abits_24 = 26;
    config.jump = mode.jump;
    config.single_scale = mode.single_scale && !(mode.candidate && rate == 48000 && bit_rate == 1024000);
    config.priority_family = mode.family;
    return config;
}

}  // namespace tq::dts::span24_test
