// Lossless round trips through FFmpeg's ALAC decoder: every depth and channel
// count tq-alac takes, on tones, silence and incompressible noise.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <tuple>
#include <vector>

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

std::string case_name(const RoundTrip& c) {
    return std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " ch, " + alac_test::signal_name(c.kind) +
           (c.fast ? ", fast, " : ", ") + std::to_string(c.frames) + " frames";
}

// FFmpeg cannot read the escape element of a 32-bit pair, which incompressible
// input at 32 bits may use: those files get a decode run of their own, so that
// their error neither hides nor excuses another file's.
bool may_need_escape_reader(const RoundTrip& c) {
    const bool incompressible = c.kind == SignalKind::noise || c.kind == SignalKind::silence_then_noise;
    return c.bits == 32 && c.channels >= 2 && incompressible;
}

// Encodes every case, then decodes the outputs (one ffmpeg run for all that
// FFmpeg reads) and checks each against its input and ffprobe's view of it.
void check_round_trips(const std::vector<RoundTrip>& cases) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TQ_REQUIRE_TOOL("ffprobe");
    tq::testing::TempDir dir;
    std::vector<std::vector<std::int32_t>> inputs;
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const RoundTrip& c = cases[i];
        SCOPED_TRACE(case_name(c));
        const std::string in = dir.file("in.wav");
        outputs.push_back(dir.file("out" + std::to_string(i) + ".m4a"));
        inputs.push_back(alac_test::make_signal(c.kind, c.bits, c.channels, c.frames));
        tq::testing::write_file_bytes(in, alac_test::make_input_wav(inputs.back(), c.bits, c.channels, 48000));
        std::vector<std::string> args = {in, outputs.back(), "--quiet"};
        if (c.fast) args.push_back("--fast");
        const auto run = alac_test::run_alac(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }

    std::vector<tq::testing::ProcessResult> decoded(cases.size());
    std::vector<std::string> batch_paths;
    std::vector<int> batch_bits;
    std::vector<std::size_t> batch;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (may_need_escape_reader(cases[i])) {
            decoded[i] = alac_test::ffmpeg_raw(outputs[i], cases[i].bits);
        } else {
            batch.push_back(i);
            batch_paths.push_back(outputs[i]);
            batch_bits.push_back(cases[i].bits);
        }
    }
    if (!batch.empty()) {
        std::vector<std::string> bytes;
        const auto r = alac_test::ffmpeg_raw_all(batch_paths, batch_bits, &bytes);
        for (std::size_t k = 0; k < batch.size(); ++k) decoded[batch[k]] = {r.exit_code, bytes[k], r.err};
    }

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const RoundTrip& c = cases[i];
        const auto& samples = inputs[i];
        const std::string& out = outputs[i];
        SCOPED_TRACE(case_name(c));
        if (decoded[i].exit_code != 0 && may_need_escape_reader(c) &&
            decoded[i].err.find("Not yet implemented") != std::string::npos) {
            // FFmpeg cannot read the escape element of a 32-bit pair: read it here.
            std::string why;
            const auto read = alac_test::read_escape_only_m4a(tq::testing::read_file_bytes(out), why);
            ASSERT_TRUE(read.has_value()) << why;
            EXPECT_TRUE(*read == samples) << "escaped samples differ from the input";
        } else {
            ASSERT_EQ(decoded[i].exit_code, 0) << decoded[i].err;
            EXPECT_EQ(decoded[i].err, "");
            const std::string expected = alac_test::expected_ffmpeg_bytes(samples, c.bits);
            ASSERT_EQ(decoded[i].out.size(), expected.size());
            EXPECT_TRUE(decoded[i].out == expected) << "decoded samples differ from the input";
        }

        const auto probe = alac_test::ffprobe_stream(out);
        EXPECT_EQ(probe.at("codec_name"), "alac");
        EXPECT_EQ(probe.at("sample_rate"), "48000");
        EXPECT_EQ(probe.at("channels"), std::to_string(c.channels));
        EXPECT_EQ(probe.at("bits_per_raw_sample"), std::to_string(c.bits));
        EXPECT_EQ(probe.at("duration_ts"), std::to_string(c.frames));
        EXPECT_EQ(probe.at("nb_frames"), std::to_string((c.frames + 4095) / 4096));  // packets
    }
}

// 9000 frames: two full packets and a short one.
constexpr std::size_t kFrames = 9000;

// Each depth and channel count on tones, silence and incompressible noise (one
// test per depth and channel count, its three signals judged together).
class DepthChannels : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(DepthChannels, EverySignalDecodesToTheInput) {
    const auto [bits, channels] = GetParam();
    std::vector<RoundTrip> cases;
    for (const SignalKind kind : {SignalKind::tones, SignalKind::silence, SignalKind::noise})
        cases.push_back({bits, channels, kind, false, kFrames});
    check_round_trips(cases);
}

INSTANTIATE_TEST_SUITE_P(All, DepthChannels,
                         ::testing::Combine(::testing::Values(16, 20, 24, 32), ::testing::Values(1, 2, 3, 6, 8)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "bit_" +
                                    std::to_string(std::get<1>(info.param)) + "ch";
                         });

// The fast mode on stereo at each depth, every signal including a switch from
// silence to noise.
class FastStereo : public ::testing::TestWithParam<int> {};

TEST_P(FastStereo, EverySignalDecodesToTheInput) {
    const int bits = GetParam();
    std::vector<RoundTrip> cases;
    for (const SignalKind kind :
         {SignalKind::tones, SignalKind::silence, SignalKind::noise, SignalKind::silence_then_noise})
        cases.push_back({bits, 2, kind, true, kFrames});
    check_round_trips(cases);
}

INSTANTIATE_TEST_SUITE_P(All, FastStereo, ::testing::Values(16, 20, 24, 32),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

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
    check_round_trips(std::vector<RoundTrip>(std::begin(cases), std::end(cases)));
}

}  // namespace
