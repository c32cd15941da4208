// Lossless round trips through FFmpeg's ALAC decoder: every depth and channel
// count tq-alac takes, on tones, silence and incompressible noise.
#include <gtest/gtest.h>

#include <tuple>

#include "alac_e2e.h"
#include "escape_reader.h"

namespace {

using alac_test::SignalKind;

struct RoundTrip {
    int bits;
    int channels;
    SignalKind kind;
    bool fast;
    std::size_t frames;
};

void check_round_trip(const RoundTrip& c) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TQ_REQUIRE_TOOL("ffprobe");
    tq::testing::TempDir dir;
    const std::string in = dir.file("in.wav");
    const std::string out = dir.file("out.m4a");
    const auto samples = alac_test::make_signal(c.kind, c.bits, c.channels, c.frames);
    tq::testing::write_file_bytes(in, alac_test::make_input_wav(samples, c.bits, c.channels, 48000));

    std::vector<std::string> args = {in, out, "--quiet"};
    if (c.fast) args.push_back("--fast");
    const auto run = alac_test::run_alac(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const auto decoded = alac_test::ffmpeg_raw(out, c.bits);
    const bool incompressible = c.kind == SignalKind::noise || c.kind == SignalKind::silence_then_noise;
    if (decoded.exit_code != 0 && c.bits == 32 && c.channels >= 2 && incompressible &&
        decoded.err.find("Not yet implemented") != std::string::npos) {
        // FFmpeg cannot read the escape element of a 32-bit pair: read it here.
        std::string why;
        const auto read = alac_test::read_escape_only_m4a(tq::testing::read_file_bytes(out), why);
        ASSERT_TRUE(read.has_value()) << why;
        EXPECT_TRUE(*read == samples) << "escaped samples differ from the input";
    } else {
        ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
        EXPECT_EQ(decoded.err, "");
        const std::string expected = alac_test::expected_ffmpeg_bytes(samples, c.bits);
        ASSERT_EQ(decoded.out.size(), expected.size());
        EXPECT_TRUE(decoded.out == expected) << "decoded samples differ from the input";
    }

    const auto probe = alac_test::ffprobe_stream(out);
    EXPECT_EQ(probe.at("codec_name"), "alac");
    EXPECT_EQ(probe.at("sample_rate"), "48000");
    EXPECT_EQ(probe.at("channels"), std::to_string(c.channels));
    EXPECT_EQ(probe.at("bits_per_raw_sample"), std::to_string(c.bits));
    EXPECT_EQ(probe.at("duration_ts"), std::to_string(c.frames));
    EXPECT_EQ(probe.at("nb_frames"), std::to_string((c.frames + 4095) / 4096));  // packets
}

// 9000 frames: two full packets and a short one.
constexpr std::size_t kFrames = 9000;

class DepthChannelsSignal : public ::testing::TestWithParam<std::tuple<int, int, SignalKind>> {};

TEST_P(DepthChannelsSignal, DecodesToTheInput) {
    const auto [bits, channels, kind] = GetParam();
    check_round_trip({bits, channels, kind, false, kFrames});
}

INSTANTIATE_TEST_SUITE_P(
    All, DepthChannelsSignal,
    ::testing::Combine(::testing::Values(16, 20, 24, 32), ::testing::Values(1, 2, 3, 6, 8),
                       ::testing::Values(SignalKind::tones, SignalKind::silence, SignalKind::noise)),
    [](const auto& info) {
        return std::to_string(std::get<0>(info.param)) + "bit_" + std::to_string(std::get<1>(info.param)) + "ch_" +
               alac_test::signal_name(std::get<2>(info.param));
    });

class FastStereo : public ::testing::TestWithParam<std::tuple<int, SignalKind>> {};

TEST_P(FastStereo, DecodesToTheInput) {
    const auto [bits, kind] = GetParam();
    check_round_trip({bits, 2, kind, true, kFrames});
}

INSTANTIATE_TEST_SUITE_P(All, FastStereo,
                         ::testing::Combine(::testing::Values(16, 20, 24, 32),
                                            ::testing::Values(SignalKind::tones, SignalKind::silence,
                                                              SignalKind::noise, SignalKind::silence_then_noise)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "bit_" +
                                    alac_test::signal_name(std::get<1>(info.param));
                         });

// Packet boundaries and awkward content: a last packet of 1, 7, 31 or 33
// frames, inputs shorter than one packet (2 frames: FFmpeg's MP4 reader takes a
// track of a single 1-frame sample for raw PCM and cannot judge 1 frame), and a switch from silence to
// full-scale noise inside the first packet (the compressed attempt must not
// overrun before the escape is chosen).
TEST(RoundTripEdges, ShortPacketsAndSilenceThenNoise) {
    const RoundTrip cases[] = {
        {16, 2, SignalKind::tones, false, 4096 + 1},   {24, 2, SignalKind::tones, true, 8192 + 7},
        {20, 3, SignalKind::tones, false, 31},         {32, 1, SignalKind::noise, false, 33},
        {16, 1, SignalKind::tones, false, 2},          {16, 2, SignalKind::tones, false, 4096},
        {32, 2, SignalKind::silence_then_noise, false, 9000},
        {24, 8, SignalKind::silence_then_noise, false, 5000},
        {20, 6, SignalKind::silence_then_noise, false, 5000},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " ch, " +
                     alac_test::signal_name(c.kind) + (c.fast ? ", fast, " : ", ") + std::to_string(c.frames) +
                     " frames");
        check_round_trip(c);
    }
}

}  // namespace
