// Bass management through the built tq-ac3 and FFmpeg's strict decoder: a
// bass tone in each main channel of a 5.1 input, and the decoded mains plus
// the LFE divided by its gain must give back every tone's level at each
// crossover and LFE gain, on the streamed and the whole-file roads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/testing/tq_ac3_process.h"
#include "testing/bass_sum.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"

namespace tq::ac3 {
namespace {

const std::vector<double> kTones = {40.0, 70.0, 80.0, 120.0, 200.0};  // one per main: L R C Ls Rs
constexpr double kAmplitude = 0.3;

// Half a second of 5.1 at `rate`, tone k in the k-th main channel, a silent LFE.
std::string write_tones(const tq::testing::TempDir& dir, std::uint32_t rate) {
    const std::size_t frames = rate / 2;
    std::vector<std::vector<double>> planar(6, std::vector<double>(frames, 0.0));
    const int mains[] = {0, 1, 2, 4, 5};
    for (std::size_t k = 0; k < kTones.size(); ++k) planar[mains[k]] = tq::testing::sine(kTones[k], rate, frames, kAmplitude);
    const std::string path = dir.file("tones" + std::to_string(rate) + ".wav");
    testing::write_wav_24(path, planar, rate);
    return path;
}

// Before the mend the LFE's 120 Hz low-pass ran on the crossover's low half
// too and turned its phase against the high half's: -12.2 dB at 80 Hz.
TEST(BassSumEndToEnd, DecodedMainsAndLfeSumFlat) {
    TQ_REQUIRE_TOOL("ffmpeg");
    tq::testing::TempDir dir;
    std::vector<tq::testing::BassManagedRun> runs = tq::testing::bass_managed_runs();
    for (std::size_t k = 2; k < runs.size(); k += 3) runs[k].options.push_back("--no-streaming");  // the whole-file road
    std::vector<tq::testing::DecodeInput> streams;
    for (const auto& c : runs) {
        const std::string out = dir.file("out" + std::to_string(streams.size()) + ".ac3");
        std::vector<std::string> args{write_tones(dir, c.rate), out, "--quiet", "--bitrate", "640"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = test::run_tq_ac3(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        streams.push_back({out, {"-err_detect", "crccheck+bitstream+explode", "-f", "ac3"}});
    }
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto run = tq::testing::ffmpeg_decode_all(streams, &decoded);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const auto& c = runs[k];
        SCOPED_TRACE(tq::testing::describe(c));
        ASSERT_EQ(decoded[k].channels, 6);
        // 0.3 s of whole cycles of every tone and every difference, from 0.15 s.
        const auto levels = tq::testing::bass_managed_sum_levels_db(
            decoded[k].interleaved, std::pow(10.0, c.lfe_gain_db / 20.0), kTones, kAmplitude, 48000.0, 7200, 21600);
        for (std::size_t t = 0; t < kTones.size(); ++t) EXPECT_NEAR(levels[t], 0.0, 0.1) << kTones[t] << " Hz";
        RecordProperty("sum_db_" + std::to_string(k), ::testing::PrintToString(levels));
    }
}

}  // namespace
}  // namespace tq::ac3
