// Streams of span24 frames from a generated stereo signal, through the QMF
// banks and the constant-bitrate sizer as the stereo drivers run them: the
// layout of every frame read back by an independent walker, a clean decode by
// FFmpeg, and the decoded quality.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "dts/qmf/qmf_analysis_bank.h"
#include "dts/tests/span24_fixtures.h"
#include "testing/dts_core_reader.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"

namespace {

using namespace tq::dts;
using namespace tq::dts::span24_test;

struct DecodeResult {
    bool clean = false;
    std::array<double, 2> snr{};
};

// Writes every stream and decodes them all in one FFmpeg run (one start
// instead of one per stream); per stream, whether it decoded cleanly to two
// channels and the SNR of each channel against its input.
std::vector<DecodeResult> decode_all(const std::vector<std::vector<std::uint8_t>>& streams,
                                     const std::vector<const std::vector<std::vector<double>>*>& pcm,
                                     const tq::testing::TempDir& dir) {
    std::vector<tq::testing::DecodeInput> inputs;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        inputs.push_back({dir.file("stream" + std::to_string(i) + ".dts"), {}});
        tq::testing::write_file_bytes(inputs.back().path, streams[i]);
    }
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto r = tq::testing::ffmpeg_decode_all(inputs, &decoded);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::vector<DecodeResult> out(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        out[i].clean = r.exit_code == 0 && r.err.empty() && decoded[i].channels == 2;
        if (!out[i].clean) continue;
        const auto dec = tq::testing::deinterleave(decoded[i].interleaved, 2);
        for (std::size_t ch = 0; ch < 2; ++ch)
            out[i].snr[ch] = tq::testing::snr_db((*pcm[i])[ch], dec[ch], kQmfDelaySamples, 2048);
    }
    return out;
}

// SNR floors sit this far below the figures measured through FFmpeg 5.1
// (Debian 12): room for a decoder update, while a lost band or a
// desynchronised allocation costs 20 dB and more.
constexpr double kSnrMarginDb = 3.0;

// The production-candidate settings at every rate the encoder offers: the
// 48 kHz / 1024 kbit/s stream codes transients with two scales, the others
// with one; quality within kSnrMarginDb of the measured figures, never worse
// at a higher bit rate.
TEST(Span24Stream, ProductionFramesAtEveryRate) {
    TQ_REQUIRE_TOOL("ffmpeg");
    const struct { std::uint32_t rate, bit_rate; double measured[2]; } cases[] = {
        {44100, 768000, {54.22, 53.59}},  {44100, 1024000, {62.51, 64.53}},
        {44100, 1152000, {66.11, 70.49}}, {44100, 1411200, {67.08, 73.51}},
        {48000, 768000, {52.67, 52.62}},  {48000, 1024000, {59.54, 59.19}},
        {48000, 1152000, {64.50, 64.76}}, {48000, 1411200, {67.39, 67.71}},
    };
    tq::testing::TempDir dir;
    const std::vector<std::vector<double>> signals[2] = {stereo_signal(1024 * 12 + 100, 44100),
                                                         stereo_signal(1024 * 12 + 100, 48000)};
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<const std::vector<std::vector<double>>*> inputs;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bit_rate << " bit/s");
        const auto& pcm = signals[c.rate == 48000 ? 1 : 0];
        const auto stream = encode_stream(pcm, c.rate, c.bit_rate, production_config(c.rate, c.bit_rate));
        EXPECT_EQ(stream.size(), std::size_t{13} * c.bit_rate * 1024 / (8 * c.rate));
        const LayoutCounts counts = walk(stream, 192);
        EXPECT_EQ(counts.frames, 13u);
        EXPECT_GT(counts.abits_above_15, 0u);
        if (c.rate == 48000 && c.bit_rate == 1024000) {
            EXPECT_GT(counts.tmodes[1], 0u);
            EXPECT_GT(counts.tmodes[2], 0u);
        } else {
            EXPECT_EQ(counts.tmodes[0], 13u * 64);
        }
        streams.push_back(stream);
        inputs.push_back(&pcm);
    }
    const std::vector<DecodeResult> decoded = decode_all(streams, inputs, dir);
    std::array<double, 2> previous{};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bit_rate << " bit/s");
        const DecodeResult& d = decoded[k];
        ASSERT_TRUE(d.clean);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            EXPECT_GT(d.snr[ch], c.measured[ch] - kSnrMarginDb) << "channel " << ch;
            if (c.bit_rate != 768000) {
                EXPECT_GE(d.snr[ch] + 0.01, previous[ch]) << "channel " << ch;
            }
        }
        previous = d.snr;
    }
}

// Every forced search mode writes frames a decoder takes, at 48 kHz and
// 1024 kbit/s, where the candidate modes code transients with two scales.
TEST(Span24Stream, EverySearchModeDecodesCleanly) {
    TQ_REQUIRE_TOOL("ffmpeg");
    tq::testing::TempDir dir;
    const auto pcm = stereo_signal(1024 * 6, 48000);
    std::vector<std::vector<std::uint8_t>> streams;
    for (const SearchMode& mode : kSearchModes) {
        SCOPED_TRACE(mode.name);
        const Span24QualityConfig config = mode_config(mode, 48000, 1024000);
        streams.push_back(encode_stream(pcm, 48000, 1024000, config));
        const LayoutCounts counts = walk(streams.back(), 192);
        // Six frames of signal and one for the decoder's delay, 64 bands each.
        EXPECT_EQ(counts.frames, 7u);
        EXPECT_EQ(counts.tmodes[0] == 7u * 64, config.single_scale);
    }
    const std::vector<DecodeResult> decoded =
        decode_all(streams, std::vector<const std::vector<std::vector<double>>*>(streams.size(), &pcm), dir);
    for (std::size_t k = 0; k < std::size(kSearchModes); ++k) {
        const SearchMode& mode = kSearchModes[k];
        SCOPED_TRACE(mode.name);
        const DecodeResult& d = decoded[k];
        ASSERT_TRUE(d.clean);
        // The weaker channel's SNR as measured: 58.13 to 58.38 dB for the
        // absolute and candidate modes; the log-ratio (44.29) and masking
        // (54.74) priorities trade signal-to-noise ratio for their own measures.
        const std::string name = mode.name;
        const double measured = name == "log" ? 44.29 : name == "mask" ? 54.74 : 58.13;
        EXPECT_GT(std::min(d.snr[0], d.snr[1]), measured - kSnrMarginDb);
    }
}

}  // namespace
