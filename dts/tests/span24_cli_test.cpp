// The span24 ("24+8") paths of tq-dts end to end: --production-candidate and
// every --experimental-span24 mode at every sample rate and bit rate, judged
// by the exact report, the frame sizes of the constant-bitrate sizer, our own
// frame walker, the same frames built from the frame encoder alone, FFmpeg's
// decoder and the decoded quality.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dts/bitstream/stream_length.h"
#include "dts/tests/cli_harness.h"
#include "dts/tests/span24_fixtures.h"
#include "dts/tests/stereo_fixtures.h"
#include "testing/dts_core_reader.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using tq::dts::testing::kPairs;
using tq::dts::testing::RatePair;
using tq::dts::testing::run_tq_dts;
using tq::dts::testing::StereoInput;
using tq::dts::testing::stream_bytes;
using tq::testing::read_file_bytes;
using tq::testing::TempDir;
using tq::testing::write_file_bytes;
namespace span24 = tq::dts::span24_test;

// One second of programme-like material: tones, pink noise, a soft high tone
// and a click burst every 0.2 s (transients), different in each channel.
// Tones, pink noise and a click burst every 0.2 s (the first at 0.1 s);
// one second unless `frames` says otherwise.
StereoInput programme_input(std::uint32_t rate, std::size_t frames) {
    const auto pcm = span24::stereo_signal(frames, rate);
    return tq::dts::testing::make_stereo_input(rate, pcm[0], pcm[1]);
}

StereoInput programme_input(std::uint32_t rate) { return programme_input(rate, rate); }

StereoInput two_tone_input(std::uint32_t rate) { return tq::dts::testing::two_tone_input(rate, rate); }

// The report of a span24 run of `samples` samples of 24-bit WAVE input.
std::string expected_report(const RatePair& p, std::uint64_t samples, const std::string& path_label,
                            bool span24_line) {
    const std::uint64_t frames = tq::dts::core_frame_count(samples);
    std::uint64_t smallest = 65535, largest = 0;
    for (std::uint64_t k = 0; k < frames; ++k) {
        const std::uint64_t size = stream_bytes(k + 1, p) - stream_bytes(k, p);
        smallest = std::min(smallest, size);
        largest = std::max(largest, size);
    }
    char realized[64];
    std::snprintf(realized, sizeof realized, "%.2f",
                  static_cast<double>(stream_bytes(frames, p)) * 8.0 * p.sample_rate / (frames * 1024.0));
    std::string text = "TQ-DTS 1.0.1.0 - Quillmoor DTS Core Audio Encoder\n";
    text += "Input: " + std::to_string(p.sample_rate) + " Hz, s24le, stereo, " + std::to_string(samples) +
            " samples (WAVE)\n";
    text += "Output: " + std::to_string(p.bit_rate) + " bit/s nominal, " + std::to_string(smallest);
    if (largest != smallest) text += "-" + std::to_string(largest);
    text += " bytes/frame, " + std::to_string(frames) + " DTS frames\n";
    text += "Path: " + path_label + "\n";
    text += "Realized average bitrate: " + std::string(realized) + " bit/s\n";
    if (span24_line)
        text += "Span24 frames: " + std::to_string(frames) + ", predictions: 0, reinvested bits: 0\n";
    if (tq::dts::core_padding_samples(samples) != 0) {
        text += "Final frame zero-padded by " + std::to_string(tq::dts::core_padding_samples(samples)) +
                " samples/channel\n";
    }
    return text;
}

// Runs tq-dts on `wav` at `p` with `policy`; checks the exit, the report, the
// frame sizes, the span24 layout of every frame (SFREQ and RATE codes too) and
// that the program wrote exactly the frames that the frame encoder builds from
// the same samples with `config`. Returns the stream's layout counts.
span24::LayoutCounts run_and_check(const std::string& wav, const StereoInput& in,
                                   const RatePair& p, const std::vector<std::string>& policy,
                                   const std::string& report, const tq::dts::Span24QualityConfig& config,
                                   const std::string& out) {
    std::vector<std::string> args{wav, out, "-b", p.option};
    args.insert(args.end(), policy.begin(), policy.end());
    const auto r = run_tq_dts(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report);

    const std::uint64_t frames = tq::dts::core_frame_count(in.channels[0].size());
    const std::vector<std::uint8_t> bytes = read_file_bytes(out);
    EXPECT_EQ(bytes.size(), stream_bytes(frames, p));
    const auto split = tq::testing::split_dts_core_stream(bytes);
    EXPECT_EQ(split.size(), frames);
    for (std::size_t k = 0; k < split.size(); ++k) {
        EXPECT_EQ(split[k].size(), stream_bytes(k + 1, p) - stream_bytes(k, p)) << "frame " << k;
        const auto header = tq::testing::read_dts_core_header(split[k]);
        EXPECT_EQ(header.sfreq, p.sfreq);
        EXPECT_EQ(header.rate, p.rate);
    }
    const span24::LayoutCounts counts = span24::walk(bytes, config.reserved_bits);
    EXPECT_EQ(counts.frames, frames);
    EXPECT_TRUE(bytes == span24::encode_stream(in.channels, p.sample_rate, static_cast<std::uint32_t>(p.bit_rate),
                                               config))
        << "the program's frames differ from the frame encoder's";
    return counts;
}

struct ProductionCase {
    const char* name;
    std::uint32_t sample_rate;
    StereoInput (*make)(std::uint32_t);
    // SNR in dB as measured, [bit rate 768, 1024, 1152, 1411.2][L, R].
    double measured[4][2];
};

// Decoded quality through FFmpeg (5.1 of Debian 12), one second, delay
// aligned: the figures measured are in the table below (L / R, dB, at 768,
// 1024, 1152 and 1411.2 kbit/s). The floors sit kSnrMarginDb below them, room
// for a decoder update, while a lost band or a desynchronised allocation
// costs 20 dB and more and a wrong scale fails the level check. The tones reach FFmpeg's own ceiling (about
// 68 dB against an exact synthesis) from the lowest bit rate on, so there a
// higher rate may measure a hair below a lower one; beyond kBitrateOrderSlackDb
// a higher rate that measures worse is a fault. The level of every decoded
// channel is within 0.001 dB of the input's.
constexpr double kBitrateOrderSlackDb = 0.01;
constexpr double kLevelToleranceDb = 0.1;
constexpr double kSnrMarginDb = 3.0;

class Span24Production : public ::testing::TestWithParam<ProductionCase> {};

TEST_P(Span24Production, EveryBitrateWritesExactSpan24FramesThatDecodeCleanly) {
    TQ_REQUIRE_TOOL("ffmpeg");
    const ProductionCase& pc = GetParam();
    const StereoInput in = pc.make(pc.sample_rate);
    TempDir dir;
    const std::string wav = dir.file("in.wav");
    write_file_bytes(wav, in.wav());
    // Every bit rate's run first, then one FFmpeg run decodes the four streams.
    std::vector<const RatePair*> pairs;
    std::vector<std::size_t> frames;
    std::vector<tq::testing::DecodeInput> outputs;
    for (const RatePair& p : kPairs) {
        if (p.sample_rate != pc.sample_rate) continue;
        SCOPED_TRACE(p.option);
        const std::string out = dir.file(std::string("out_") + p.option + ".dts");
        const auto config = span24::production_config(p.sample_rate, static_cast<std::uint32_t>(p.bit_rate));
        const auto counts =
            run_and_check(wav, in, p, {"--production-candidate"},
                          expected_report(p, in.channels[0].size(), "PRODUCTION-CANDIDATE 24+8 rate-aware", true),
                          config, out);
        EXPECT_GT(counts.abits_above_15, 0u);
        // Two-scale (transient) spans only at 48 kHz / 1024 kbit/s, where the
        // click bursts of the programme get both split points.
        if (!config.single_scale) {
            if (std::string(pc.name) == "programme") {
                EXPECT_GT(counts.tmodes[1], 0u);
                EXPECT_GT(counts.tmodes[2], 0u);
            }
        } else {
            EXPECT_EQ(counts.tmodes[0], counts.frames * 64);
        }
        pairs.push_back(&p);
        frames.push_back(counts.frames);
        outputs.push_back({out, {}});
    }
    ASSERT_EQ(pairs.size(), 4u);

    std::vector<tq::testing::DecodedAudio> decoded;
    const auto d = tq::testing::ffmpeg_decode_all(outputs, &decoded);
    EXPECT_EQ(d.exit_code, 0);
    EXPECT_EQ(d.err, "");  // a clean decode: every DSYNC where the decoder expects it
    std::vector<std::vector<tq::dts::testing::ChannelQuality>> by_rate;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const RatePair& p = *pairs[k];
        SCOPED_TRACE(p.option);
        EXPECT_EQ(decoded[k].channels, 2);
        EXPECT_EQ(decoded[k].sample_rate, static_cast<int>(p.sample_rate));
        ASSERT_EQ(decoded[k].interleaved.size(), 2 * frames[k] * 1024);
        const auto q = tq::dts::testing::measure_quality(in, decoded[k].interleaved);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_GE(q[c].snr_db, pc.measured[k][c] - kSnrMarginDb) << "channel " << c;
            EXPECT_LE(std::abs(q[c].level_error_db), kLevelToleranceDb) << "channel " << c;
            for (std::size_t lower = 0; lower < k; ++lower)
                EXPECT_GE(q[c].snr_db, by_rate[lower][c].snr_db - kBitrateOrderSlackDb)
                    << "channel " << c << " against bit rate #" << lower;
        }
        by_rate.push_back(q);
    }
}

INSTANTIATE_TEST_SUITE_P(All, Span24Production,
                         ::testing::Values(ProductionCase{"two_tone", 44100, two_tone_input,
                                                          {{66.71, 68.88}, {66.72, 68.97}, {66.72, 68.97}, {66.72, 68.97}}},
                                           ProductionCase{"two_tone", 48000, two_tone_input,
                                                          {{67.72, 67.46}, {67.75, 67.61}, {67.75, 67.62}, {67.75, 67.62}}},
                                           ProductionCase{"programme", 44100, programme_input,
                                                          {{54.33, 54.92}, {63.24, 64.50}, {66.30, 70.66}, {67.04, 73.52}}},
                                           ProductionCase{"programme", 48000, programme_input,
                                                          {{52.61, 52.83}, {59.56, 59.65}, {64.83, 64.86}, {67.32, 67.64}}}),
                         [](const auto& info) {
                             return std::string(info.param.name) + "_" + std::to_string(info.param.sample_rate);
                         });

// Each forced search mode at every rate: its own path line and no Span24 line,
// the frames of the mode's search configuration, a clean decode.
class Span24Experimental : public ::testing::TestWithParam<span24::SearchMode> {};

TEST_P(Span24Experimental, EveryRateWritesTheModesFramesThatDecodeCleanly) {
    const span24::SearchMode& mode = GetParam();
    TempDir dir;
    std::vector<std::string> outputs;  // decoded together at the end
    for (const std::uint32_t sample_rate : {44100u, 48000u}) {
        // 0.4 s: two click bursts, enough for the two-scale spans of the modes
        // that allow them.
        const StereoInput in = programme_input(sample_rate, sample_rate * 2 / 5);
        const std::string wav = dir.file("in.wav");
        write_file_bytes(wav, in.wav());
        for (const RatePair& p : kPairs) {
            if (p.sample_rate != sample_rate) continue;
            SCOPED_TRACE(std::to_string(p.sample_rate) + " Hz, " + p.option);
            const std::string out = dir.file("out_" + std::to_string(p.sample_rate) + "_" + p.option + ".dts");
            const auto config = span24::mode_config(mode, p.sample_rate, static_cast<std::uint32_t>(p.bit_rate));
            const auto counts = run_and_check(
                wav, in, p, {"--experimental-span24", mode.name},
                expected_report(p, in.channels[0].size(),
                                std::string("EXPERIMENTAL 24+8 rate-aware (") + mode.name + ")", false),
                config, out);
            // Two-scale spans occur on this input exactly where the mode allows them.
            EXPECT_EQ(counts.tmodes[0] == counts.frames * 64, config.single_scale);
            outputs.push_back(out);
        }
    }
    tq::dts::testing::expect_clean_decodes(outputs);
}

INSTANTIATE_TEST_SUITE_P(All, Span24Experimental, ::testing::ValuesIn(span24::kSearchModes),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// Every QMF kernel, a repeated run and a libm without its AVX2/FMA paths give
// the same bytes, for the production policy (one scale, and two scales at
// 48 kHz / 1024 kbit/s) and for forced modes with the exactly counted
// 8-sample upgrades and with each priority family.
TEST(Span24Determinism, OutputIsIdenticalAcrossKernelsRunsAndLibm) {
    TempDir dir;
    const struct {
        std::uint32_t sample_rate;
        const char* bitrate;
        std::vector<std::string> policy;
    } cases[] = {
        {48000, "1024", {"--production-candidate"}},
        {44100, "1411.2", {"--production-candidate"}},
        {48000, "768", {"--experimental-span24", "absolute-tmode"}},
        {44100, "1152", {"--experimental-span24", "log"}},
        {48000, "1411.2", {"--experimental-span24", "mask"}},
    };
    const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>> variants = {
        {"plain", {}},
        {"again", {}},
        {"scalar", {{"TQ_DTS_QMF_SIMD", "scalar"}}},
        {"sse2", {{"TQ_DTS_QMF_SIMD", "sse2"}}},
        {"avx2", {{"TQ_DTS_QMF_SIMD", "avx2"}}},
        {"old cpu libm", {{"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sample_rate) + " Hz, " + c.bitrate + " " + c.policy.back());
        const std::string in = dir.file("in.wav");
        write_file_bytes(in, programme_input(c.sample_rate).wav());
        std::vector<std::uint8_t> reference;
        for (const auto& [name, env] : variants) {
            SCOPED_TRACE(name);
            const std::string out = dir.file("out.dts");
            std::vector<std::string> argv{TQ_DTS_EXE, in, out, "-b", c.bitrate, "-q"};
            argv.insert(argv.end(), c.policy.begin(), c.policy.end());
            tq::testing::ProcessOptions options;
            options.env = env;
            for (const char* variable : {"TQ_DTS_QMF_SIMD", "GLIBC_TUNABLES"})
                if (env.empty() || env.front().first != variable) options.unset_env.push_back(variable);
            const auto result = tq::testing::run_process(argv, options);
            ASSERT_EQ(result.exit_code, 0) << result.err;
            const auto bytes = read_file_bytes(out);
            ASSERT_FALSE(bytes.empty());
            if (reference.empty()) {
                reference = bytes;
            } else {
                EXPECT_TRUE(bytes == reference);
            }
        }
    }
}

}  // namespace
