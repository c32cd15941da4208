// Generated stereo material for the span24 tests: the signal, its subband
// blocks through the QMF banks, the configurations the encoder's paths use, a
// stream encoder built from the frame encoder alone, and a walker that checks
// the span24 layout of every frame of a stream.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "dts/bitstream/cbr_frame_sizer.h"
#include "dts/bitstream/stream_length.h"
#include "dts/qmf/qmf_analysis_bank.h"
#include "dts/span24/span24_quality_config.h"
#include "dts/span24/span24_quality_frame.h"
#include "testing/dts_core_reader.h"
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

// A whole stream of span24 frames from `pcm` (L, R), every frame through
// encode_span24_quality_frame with one span24 state and the sizer's targets,
// as the stereo drivers run them: core_frame_count frames, the last ones
// zero-padded.
inline std::vector<std::uint8_t> encode_stream(const std::vector<std::vector<double>>& pcm, std::uint32_t rate,
                                               std::uint32_t bit_rate, const Span24QualityConfig& config) {
    CbrFrameSizer sizer(static_cast<std::int32_t>(rate), static_cast<std::int32_t>(bit_rate), 1024);
    Span24FrameState state;
    std::vector<std::uint8_t> stream;
    std::vector<std::vector<double>> padded = pcm;
    for (auto& channel : padded) channel.resize(core_frame_count(pcm[0].size()) * kCoreFrameSamples, 0.0);
    for (const auto& subbands : subband_frames(padded)) {
        const std::uint16_t target = sizer.next_frame_bytes();
        const Span24QualityFrame r = encode_span24_quality_frame(subbands, 2, state, rate, bit_rate, target, config);
        EXPECT_EQ(r.frame_bytes.size(), target);
        stream.insert(stream.end(), r.frame_bytes.begin(), r.frame_bytes.end());
    }
    return stream;
}

struct LayoutCounts {
    std::size_t frames = 0;
    std::array<std::size_t, 4> tmodes{};  // bands of the 24-sample subframes by TMODE
    std::size_t abits_above_15 = 0;
};

// Walks every frame of a stereo span24 stream: two subframes of 3 and 1
// subsubframes, 5-bit ABITS fields (BHUFF 6), linear 6-bit scales, every band
// coded and none predicted, no LFE and no carried history, the reserved bits
// left as zero fill. The reader itself checks the DSYNC that closes each
// subframe and throws on any syntax it does not expect.
inline LayoutCounts walk(const std::vector<std::uint8_t>& stream, std::uint32_t reserved_bits) {
    LayoutCounts counts;
    for (const auto frame : tq::testing::split_dts_core_stream(stream)) {
        const auto f = tq::testing::read_dts_core_frame(frame);
        ++counts.frames;
        EXPECT_EQ(f.header.amode, 2u);
        EXPECT_EQ(f.header.lff, 0u);
        EXPECT_EQ(f.header.hflag, 0u);
        EXPECT_EQ(f.header.filts, 1u);
        EXPECT_EQ(f.header.pcmr, 6u);
        EXPECT_EQ(f.primary.subframes, 2u);
        EXPECT_EQ(f.primary.channels, 2u);
        EXPECT_EQ(f.primary.bhuff, (std::vector<std::uint32_t>{6, 6}));
        EXPECT_EQ(f.primary.shuff, (std::vector<std::uint32_t>{5, 5}));
        EXPECT_EQ(f.primary.thuff, (std::vector<std::uint32_t>{0, 0}));
        EXPECT_EQ(f.primary.vqsub, (std::vector<std::uint32_t>{32, 32}));
        EXPECT_EQ(f.subframes.size(), 2u);
        if (f.subframes.size() != 2) continue;
        EXPECT_EQ(f.subframes[0].subsubframes, 3u);
        EXPECT_EQ(f.subframes[1].subsubframes, 1u);
        EXPECT_TRUE(f.zero_after_payload);
        EXPECT_LE(f.payload_end_bit + reserved_bits, 8 * frame.size());
        for (std::size_t s = 0; s < 2; ++s)
            for (std::size_t c = 0; c < 2; ++c)
                for (std::size_t b = 0; b < 32; ++b) {
                    EXPECT_EQ(f.subframes[s].pmode[c][b], 0u);
                    EXPECT_GE(f.subframes[s].abits[c][b], 9u);
                    if (f.subframes[s].abits[c][b] > 15) ++counts.abits_above_15;
                    if (s == 0) ++counts.tmodes[f.subframes[0].tmode[c][b]];
                }
    }
    return counts;
}

}  // namespace tq::dts::span24_test
