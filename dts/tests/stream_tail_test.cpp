// The end of every stream: whatever the final frame's padding, a decoder that
// gives input sample i at output i + 480 still gives out the input's last
// sample. A tone that runs to the last input sample is encoded with the
// padding 0, 1, 479, 480 and 481 on each encoding path, and FFmpeg's decode
// must hold the tone at its level up to input end + 480.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dts/bitstream/stream_length.h"
#include "dts/tests/cli_harness.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::dts::kCoreDecoderDelaySamples;
using tq::dts::testing::run_tq_dts;

constexpr std::uint64_t kPaddings[] = {0, 1, kCoreDecoderDelaySamples - 1, kCoreDecoderDelaySamples,
                                       kCoreDecoderDelaySamples + 1};

struct TailPath {
    const char* name;
    int channels;                    // 2, or 6 for 5.1 (LFE silent)
    bool flac;                       // the input as FLAC (the in-memory drivers)
    std::vector<std::string> options;
};

// A 1 kHz tone at half scale in every channel but the LFE, `frames` long.
std::vector<double> tone_input(int channels, std::size_t frames) {
    const std::vector<double> tone = tq::testing::sine(1000.0, 48000.0, frames, 0.5);
    std::vector<std::vector<double>> planar(static_cast<std::size_t>(channels), tone);
    if (channels == 6) planar[3].assign(frames, 0.0);
    return tq::testing::interleave(planar);
}

// Runs one path at every padding and judges the decoded streams.
void expect_tail_decoded(const TailPath& path) {
    TQ_REQUIRE_TOOL("ffmpeg");
    if (path.flac) TQ_REQUIRE_TOOL("flac");
    tq::testing::TempDir dir;
    std::vector<tq::testing::DecodeInput> inputs;
    for (const std::uint64_t padding : kPaddings) {
        const std::uint64_t frames = 3 * 1024 - padding;
        tq::testing::WavShape shape;
        shape.channels = static_cast<std::uint16_t>(path.channels);
        shape.extensible = path.channels == 6;
        shape.channel_mask = path.channels == 6 ? 0x3F : 0;
        const std::string base = dir.file("in" + std::to_string(padding));
        tq::testing::write_file_bytes(base + ".wav",
                                      tq::testing::make_wav_from_doubles(shape, tone_input(path.channels, frames)));
        std::string input = base + ".wav";
        if (path.flac) {
            ASSERT_EQ(tq::testing::encode_flac_with_tool(input, base + ".flac").exit_code, 0);
            input = base + ".flac";
        }
        const std::string out = base + ".dts";
        std::vector<std::string> args = {input, out, "-q"};
        args.insert(args.end(), path.options.begin(), path.options.end());
        const auto r = run_tq_dts(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        inputs.push_back({out, {"-f", "dts"}});
    }
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto r = tq::testing::ffmpeg_decode_all(inputs, &decoded);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(decoded.size(), inputs.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const std::uint64_t padding = kPaddings[i];
        SCOPED_TRACE(std::string(path.name) + ", padding " + std::to_string(padding));
        const tq::testing::DecodedAudio& d = decoded[i];
        ASSERT_GT(d.channels, 0);
        const std::size_t end = 3 * 1024 - padding + kCoreDecoderDelaySamples;
        const std::size_t length = d.interleaved.size() / static_cast<std::size_t>(d.channels);
        // The stream ends with the last frame the input needs: one more when
        // the padding is under the delay, none beyond.
        EXPECT_EQ(length, padding < kCoreDecoderDelaySamples ? 4u * 1024 : 3u * 1024);
        ASSERT_GE(length, end);
        // The loudest channel (a matrix bed steers the tone to the centre).
        double level = 0.0;
        for (int c = 0; c < d.channels; ++c)
            level = std::max(level, tq::testing::tone_amplitude(d.interleaved, d.channels, c, 1000.0, 48000.0,
                                                                end - 128, end));
        EXPECT_GT(level, 0.4);
    }
}

TEST(StreamTail, Stereo) { expect_tail_decoded({"stereo", 2, false, {}}); }

TEST(StreamTail, ProductionCandidate) {
    expect_tail_decoded({"production candidate", 2, false, {"--production-candidate"}});
}

TEST(StreamTail, ExperimentalSpan24) {
    expect_tail_decoded({"span24", 2, false, {"--experimental-span24", "absolute"}});
}

TEST(StreamTail, FivePointOne) { expect_tail_decoded({"5.1", 6, false, {}}); }

TEST(StreamTail, FlacInput) {
    expect_tail_decoded({"FLAC stereo", 2, true, {}});
    expect_tail_decoded({"FLAC 5.1", 6, true, {}});
}

// Without a rear delay the bed is as long as the input, so the same rule
// holds; streamed and in memory.
TEST(StreamTail, MatrixBed) {
    expect_tail_decoded({"matrix", 2, false, {"--matrix-decode", "--rear-delay", "0"}});
    expect_tail_decoded({"matrix in memory", 2, false,
                         {"--matrix-decode", "--rear-delay", "0", "--dev-matrix-memory-reference"}});
}

// The count itself: ceil((n + 480) / 1024), none for no samples.
TEST(StreamTail, FrameCount) {
    const std::uint64_t cases[][2] = {{0, 0},    {1, 1},    {544, 1},  {545, 2},  {1024, 2},
                                      {1568, 2}, {1569, 3}, {2047, 3}, {2048, 3}, {2049, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(tq::dts::core_frame_count(c[0]), c[1]) << c[0];
        if (c[0] > 0) {
            EXPECT_GE(tq::dts::core_padding_samples(c[0]), kCoreDecoderDelaySamples) << c[0];
        }
    }
}

}  // namespace
