// Silent input through the built program: the frame count and size, the
// verifier's verdict and FFmpeg's strict decode as an outside judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ac3/bitstream/bitrate_table.h"
#include "ac3/verify/verify_ac3.h"
#include "ac3/wholefile/encode_pcm_file.h"
#include "ac3/testing/tq_ac3_process.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace tq::ac3 {
namespace {

using tq::testing::read_file_bytes;
using tq::testing::TempDir;

struct LayoutCase {
    std::uint16_t channels;
    const char* acmod_and_lfe;  // as the verifier prints them
    std::uint16_t coded_channels;  // 7.1 is folded to 5.1
};

class Ac3SilentEncode : public ::testing::TestWithParam<LayoutCase> {};

// 1537 frames: one whole AC-3 frame and one more sample, so two frames, the
// second padded; both are the same silent frame.
TEST_P(Ac3SilentEncode, TwoIdenticalFramesThatVerifyAndDecodeToZeros) {
    const LayoutCase c = GetParam();
    TempDir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.ac3");
    test::write_silent_wav(in, c.channels, 1537);
    const auto run = test::run_tq_ac3({in, out});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto bytes = read_file_bytes(out);
    ASSERT_EQ(bytes.size(), 2u * 1792);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 1792, bytes.begin() + 1792));

    const auto verify = test::run_tq_ac3({"--verify", out});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_NE(verify.out.find(std::string("AC-3 verify:  2 frame(s), 48 kHz, 448 kbps CBR, ") + c.acmod_and_lfe + "\n"),
              std::string::npos)
        << verify.out;

    // The strict decode prints nothing and gives exact zeros: 2 frames of
    // 1536 samples for each channel.
    TQ_REQUIRE_TOOL("ffmpeg");
    const auto strict = tq::testing::run_process({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect",
                                                  "crccheck+bitstream+explode", "-f", "ac3", "-i", out, "-f", "f64le",
                                                  "-"});
    EXPECT_EQ(strict.exit_code, 0);
    EXPECT_EQ(strict.err, "");
    ASSERT_EQ(strict.out.size(), 2u * 1536 * c.coded_channels * sizeof(double));
    std::vector<double> pcm(strict.out.size() / sizeof(double));
    std::memcpy(pcm.data(), strict.out.data(), strict.out.size());
    EXPECT_EQ(std::count_if(pcm.begin(), pcm.end(), [](double v) { return v != 0.0; }), 0);
    const auto null_sink = tq::testing::run_process({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect",
                                                     "crccheck+bitstream+explode", "-f", "ac3", "-i", out, "-f",
                                                     "null", "-"});
    EXPECT_EQ(null_sink.exit_code, 0);
    EXPECT_EQ(null_sink.out + null_sink.err, "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, Ac3SilentEncode,
                         ::testing::Values(LayoutCase{1, "acmod 1, LFE off", 1}, LayoutCase{2, "acmod 2, LFE off", 2},
                                           LayoutCase{6, "acmod 7, LFE on", 6}, LayoutCase{8, "acmod 7, LFE on", 6}),
                         [](const auto& info) { return "ch" + std::to_string(info.param.channels); });

// Every bitrate through the whole-file encoder and the verifier in this
// process (the layouts above run the program itself); one strict FFmpeg run
// judges all 19 streams, each decoded to its own raw file.
TEST(Ac3SilentEncodeE2e, EveryBitrateForStereo) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    PcmAudio silence;
    silence.sample_rate = 48000;
    silence.channels = 2;
    silence.layout = kLayoutStereo;
    silence.samples.assign(2 * 3000, 0.0f);
    std::vector<std::string> judge = {"ffmpeg", "-nostdin", "-v", "error", "-xerror"};
    std::vector<std::string> outputs;
    for (std::uint32_t kbps : kAc3BitratesKbps) {
        SCOPED_TRACE(kbps);
        const std::string out = dir.file("out" + std::to_string(kbps) + ".ac3");
        Ac3EncoderOptions options;
        options.bitrate_kbps = kbps;
        encode_pcm_file(silence, out, options, {});
        // 3000 frames leave 72 of padding after two frames, under the
        // decoder's delay: three frames.
        EXPECT_EQ(tq::testing::file_size(out), 3u * lookup_bitrate(kbps).frame_bytes);
        std::ostringstream summary;
        EXPECT_EQ(verify_ac3_file(out, summary), 0);
        EXPECT_NE(summary.str().find("3 frame(s), 48 kHz, " + std::to_string(kbps) + " kbps CBR, acmod 2, LFE off"),
                  std::string::npos);
        judge.insert(judge.end(), {"-err_detect", "crccheck+bitstream+explode", "-f", "ac3", "-i", out});
    }
    for (std::size_t i = 0; i < kAc3BitratesKbps.size(); ++i) {
        outputs.push_back(dir.file("pcm" + std::to_string(i) + ".raw"));
        judge.insert(judge.end(), {"-map", std::to_string(i) + ":a", "-f", "s16le", outputs.back()});
    }
    const auto strict = tq::testing::run_process(judge);
    EXPECT_EQ(strict.exit_code, 0);
    EXPECT_EQ(strict.out + strict.err, "");
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto pcm = tq::testing::read_file_bytes(outputs[i]);
        EXPECT_EQ(pcm.size(), 3u * 1536 * 2 * 2) << kAc3BitratesKbps[i] << " kbps";
        EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), static_cast<std::ptrdiff_t>(pcm.size()))
            << kAc3BitratesKbps[i] << " kbps";
    }
}

TEST(Ac3SilentEncodeE2e, FivePointOneDoesNotFitThirtyTwoKbps) {
    TempDir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.ac3");
    test::write_silent_wav(in, 6, 100);
    const auto run = test::run_tq_ac3({in, out, "--bitrate", "32"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, "Error: AC-3 bitrate too low for 5.1 output: 32 kbps (lowest usable: 64 kbps)\n");
    EXPECT_FALSE(tq::testing::file_exists(out));
}

}  // namespace
}  // namespace tq::ac3
