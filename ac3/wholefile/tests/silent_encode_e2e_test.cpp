// Silent input through the built program: the frame count and size, the
// verifier's verdict and FFmpeg's strict decode as an outside judge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ac3/bitstream/bitrate_table.h"
#include "ac3/testing/tq_ac3_process.h"
#include "testing/judges.h"
#include "testing/temp_dir.h"

namespace tq::ac3 {
namespace {

using tq::testing::read_file_bytes;
using tq::testing::TempDir;

struct LayoutCase {
    std::uint16_t channels;
    const char* acmod_and_lfe;  // as the verifier prints them
};

class SilentEncode : public ::testing::TestWithParam<LayoutCase> {};

// 1537 frames: one whole AC-3 frame and one more sample, so two frames, the
// second padded; both are the same silent frame.
TEST_P(SilentEncode, TwoIdenticalFramesThatVerifyAndDecodeToZeros) {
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

    TQ_REQUIRE_TOOL("ffmpeg");
    const auto strict = tq::testing::run_process({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect",
                                                  "crccheck+bitstream+explode", "-f", "ac3", "-i", out, "-f", "null",
                                                  "-"});
    EXPECT_EQ(strict.exit_code, 0);
    EXPECT_EQ(strict.out + strict.err, "");
    std::vector<double> pcm;
    int channels = 0, rate = 0;
    const auto decode = tq::testing::ffmpeg_decode_f64(out, &pcm, &channels, &rate);
    ASSERT_EQ(decode.exit_code, 0) << decode.err;
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(pcm.size(), 2u * 1536 * c.channels);
    for (double s : pcm) ASSERT_EQ(s, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SilentEncode,
                         ::testing::Values(LayoutCase{1, "acmod 1, LFE off"}, LayoutCase{2, "acmod 2, LFE off"},
                                           LayoutCase{6, "acmod 7, LFE on"}),
                         [](const auto& info) { return "ch" + std::to_string(info.param.channels); });

TEST(SilentEncodeE2e, EveryBitrateForStereo) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::string in = dir.file("in.wav");
    test::write_silent_wav(in, 2, 3000);
    for (std::uint32_t kbps : kAc3BitratesKbps) {
        SCOPED_TRACE(kbps);
        const std::string out = dir.file("out" + std::to_string(kbps) + ".ac3");
        const auto run = test::run_tq_ac3({in, out, "--bitrate", std::to_string(kbps), "--quiet"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(tq::testing::file_size(out), 2u * lookup_bitrate(kbps).frame_bytes);
        const auto verify = test::run_tq_ac3({"--verify", out});
        EXPECT_EQ(verify.exit_code, 0) << verify.err;
        const auto strict = tq::testing::run_process({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect",
                                                      "crccheck+bitstream+explode", "-f", "ac3", "-i", out, "-f",
                                                      "s16le", "-"});
        EXPECT_EQ(strict.exit_code, 0);
        EXPECT_EQ(strict.err, "");
        EXPECT_EQ(strict.out, std::string(2 * 1536 * 2 * 2, '\0'));
    }
}

TEST(SilentEncodeE2e, FivePointOneDoesNotFitThirtyTwoKbps) {
    TempDir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.ac3");
    test::write_silent_wav(in, 6, 100);
    const auto run = test::run_tq_ac3({in, out, "--bitrate", "32"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, "Error: AC-3 side information exceeds selected frame size\n");
}

}  // namespace
}  // namespace tq::ac3
