// The peak guard on a bass-managed bed, through the built tq-ac3 and
// FFmpeg's strict decoder: loud bass (the gained LFE above full scale, the
// mains' high parts above the peak that went in) comes out with every
// channel within full scale, the bed scaled by one gain that the report
// states, and the mains plus the LFE divided by its gain still summing flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/testing/tq_ac3_process.h"
#include "testing/bass_sum.h"
#include "testing/judges.h"
#include "testing/music_mix.h"
#include "testing/signals.h"
#include "testing/speech_signal.h"
#include "testing/temp_dir.h"

namespace tq::ac3 {
namespace {

constexpr double kRate = 48000.0;

// The AC-3 coding's own overshoot on a full-scale low tone in the LFE.
const double kLfeToneOvershoot = std::pow(10.0, 0.5 / 20.0);

std::vector<tq::testing::DecodedAudio> decode_strict(const std::vector<std::string>& paths) {
    std::vector<tq::testing::DecodeInput> streams;
    for (const auto& path : paths) streams.push_back({path, {"-err_detect", "crccheck+bitstream+explode", "-f", "ac3"}});
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto run = tq::testing::ffmpeg_decode_all(streams, &decoded);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return decoded;
}

// A bass tone in each main channel, the LFE gain at +6 dB and the crossover
// at 120 Hz: the gained bass peaks near 1.8. The guard scaled the LFE alone
// before (mains + LFE 4 to 6 dB low below 80 Hz); now the whole bed comes
// down by the one gain the report states, on the streamed, whole-file and
// matrix roads.
TEST(BassHeadroomEndToEnd, GuardScalesTheWholeBedAndTheBassSumsFlat) {
    TQ_REQUIRE_TOOL("ffmpeg");
    tq::testing::TempDir dir;
    const std::vector<double> tones = {30.0, 50.0, 80.0, 125.0, 250.0};  // L R C Ls Rs
    constexpr double kAmplitude = 0.3;
    const std::size_t frames = 24000;
    std::vector<std::vector<double>> surround(6, std::vector<double>(frames, 0.0));
    const int mains[] = {0, 1, 2, 4, 5};
    for (std::size_t k = 0; k < tones.size(); ++k) surround[mains[k]] = tq::testing::sine(tones[k], kRate, frames, kAmplitude);
    const std::string surround_wav = dir.file("tones51.wav");
    testing::write_wav_24(surround_wav, surround);
    // The matrix steers a chord on both sides to the centre at sqrt 2 times
    // its level, within full scale.
    const std::string stereo_wav = dir.file("chord.wav");
    const auto chord = tq::testing::sine_chord(tones, kRate, frames, 0.14);
    testing::write_wav_24(stereo_wav, {chord, chord});

    const struct {
        std::string input;
        std::vector<std::string> road;
        double amplitude;
    } runs[] = {
        {surround_wav, {}, kAmplitude},
        {surround_wav, {"--no-streaming"}, kAmplitude},
        {stereo_wav, {"--matrix-decode"}, 0.14 * std::sqrt(2.0)},
    };
    std::vector<std::string> outs;
    std::vector<double> gains_db;
    for (const auto& r : runs) {
        outs.push_back(dir.file("out" + std::to_string(outs.size()) + ".ac3"));
        std::vector<std::string> args{r.input, outs.back(), "--bitrate", "640", "--bass-management", "--crossover",
                                      "120", "--lfe-gain", "6"};
        args.insert(args.end(), r.road.begin(), r.road.end());
        const auto run = test::run_tq_ac3(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("Processing: "), std::string::npos) << run.out;
        gains_db.push_back(tq::testing::reported_bass_headroom_db(run.out));
        EXPECT_LT(gains_db.back(), -2.0) << run.out;
    }
    EXPECT_EQ(tq::testing::read_file_bytes(outs[0]), tq::testing::read_file_bytes(outs[1]));
    EXPECT_EQ(gains_db[0], gains_db[1]);

    const auto decoded = decode_strict(outs);
    for (std::size_t k = 0; k < std::size(runs); ++k) {
        SCOPED_TRACE(outs[k]);
        ASSERT_EQ(decoded[k].channels, 6);
        const auto peaks = tq::testing::channel_peaks(decoded[k].interleaved, 6);
        for (const double peak : peaks) EXPECT_LE(peak, kLfeToneOvershoot);
        RecordProperty("peaks_" + std::to_string(k), ::testing::PrintToString(peaks));
        // 0.3 s of whole cycles of every tone and every difference, from 0.15 s.
        const auto levels = tq::testing::bass_managed_sum_levels_db(decoded[k].interleaved, 2.0, tones,
                                                                    runs[k].amplitude, kRate, 7200, 21600);
        for (std::size_t t = 0; t < tones.size(); ++t) EXPECT_NEAR(levels[t], gains_db[k], 0.5) << tones[t] << " Hz";
        RecordProperty("sum_db_" + std::to_string(k), ::testing::PrintToString(levels));
        RecordProperty("gain_db_" + std::to_string(k), ::testing::PrintToString(gains_db[k]));
    }
}

// A bass-heavy mix mastered to 0 dBFS, bass-managed at a 40 Hz crossover,
// where the high-passed mains peak highest: every decoded channel stays
// within full scale (up to the overshoot the same input shows without bass
// management), in 5.1 and through the matrix.
TEST(BassHeadroomEndToEnd, ZeroDbfsMasterStaysWithinFullScale) {
    TQ_REQUIRE_TOOL("ffmpeg");
    tq::testing::TempDir dir;
    const std::size_t frames = 8 * 48000;
    const std::string surround_wav = dir.file("mix51.wav");
    testing::write_wav_24(surround_wav, tq::testing::music_mix_channels(kRate, 6, frames, 0.999));
    const std::string stereo_wav = dir.file("mix20.wav");
    testing::write_wav_24(stereo_wav, tq::testing::music_mix_channels(kRate, 2, frames, 0.999));

    const struct {
        std::string input;
        std::vector<std::string> options;
    } runs[] = {
        {surround_wav, {}},
        {surround_wav, {"--bass-management", "--crossover", "40"}},
        {stereo_wav, {"--matrix-decode"}},
        {stereo_wav, {"--matrix-decode", "--bass-management", "--crossover", "40"}},
    };
    std::vector<std::string> outs;
    std::vector<std::string> reports;
    for (const auto& r : runs) {
        outs.push_back(dir.file("out" + std::to_string(outs.size()) + ".ac3"));
        std::vector<std::string> args{r.input, outs.back(), "--bitrate", "640"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const auto run = test::run_tq_ac3(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        reports.push_back(run.out);
    }
    const auto decoded = decode_strict(outs);
    for (std::size_t k = 1; k < std::size(runs); k += 2) {
        SCOPED_TRACE(outs[k]);
        EXPECT_LT(tq::testing::reported_bass_headroom_db(reports[k]), 0.0) << reports[k];
        const auto plain = tq::testing::channel_peaks(decoded[k - 1].interleaved, decoded[k - 1].channels);
        const double limit = std::max(1.0, *std::max_element(plain.begin(), plain.end())) * std::pow(10.0, 0.05 / 20.0);
        const auto peaks = tq::testing::channel_peaks(decoded[k].interleaved, decoded[k].channels);
        for (std::size_t c = 0; c < peaks.size(); ++c) EXPECT_LE(peaks[c], limit) << "channel " << c;
        RecordProperty("peaks_" + std::to_string(k), ::testing::PrintToString(peaks));
    }
}

// Loud stereo masters normalised to -0.1 dBFS (the bass-heavy mix, and a
// voice in the middle of the image over it), matrix-decoded and
// bass-managed: the guard brings the bed to 0.1 dB below full scale, so the
// coding's own error on the peaks stays inside it. Scaled to exactly full
// scale the bed decoded above it (the mix at a 40 Hz crossover: 1.0013 at
// 448 kbit/s, 1.0008 at 640). Every decoded sample of every channel is at most 1.0, at 40, 80
// and 120 Hz, at 448 and 640 kbit/s, on the streamed and the whole-file
// roads. (At 192 kbit/s the coding's error alone takes the voice's bed past
// full scale: 1.011 where the bed peaks near 0.92, with or without the guard.)
TEST(BassHeadroomEndToEnd, LoudMatrixMasterDecodesWithinFullScale) {
    TQ_REQUIRE_TOOL("ffmpeg");
    tq::testing::TempDir dir;
    const std::size_t frames = 8 * 48000;
    const double peak = std::pow(10.0, -0.1 / 20.0);
    auto voiced = tq::testing::music_mix_channels(kRate, 2, frames, 0.3);
    const auto voice = tq::testing::speech_like(kRate, frames, 0.7);
    double largest = 0.0;
    for (auto& channel : voiced) {
        for (std::size_t n = 0; n < frames; ++n) {
            channel[n] += voice[n];
            largest = std::max(largest, std::fabs(channel[n]));
        }
    }
    for (auto& channel : voiced) {
        for (double& x : channel) x *= peak / largest;
    }
    const std::string masters[] = {dir.file("mix.wav"), dir.file("voiced.wav")};
    testing::write_wav_24(masters[0], tq::testing::music_mix_channels(kRate, 2, frames, peak));
    testing::write_wav_24(masters[1], voiced);

    std::vector<std::vector<std::string>> runs;
    for (const std::string& master : masters) {
        for (const char* bitrate : {"448", "640"}) {
            for (const char* crossover : {"40", "80", "120"}) runs.push_back({master, "--bitrate", bitrate, "--crossover", crossover});
        }
        runs.push_back({master, "--crossover", "120", "--no-streaming"});
    }
    std::vector<std::string> outs;
    for (const auto& options : runs) {
        outs.push_back(dir.file("out" + std::to_string(outs.size()) + ".ac3"));
        std::vector<std::string> args{options[0], outs.back(), "--matrix-decode", "--bass-management"};
        args.insert(args.end(), options.begin() + 1, options.end());
        const auto run = test::run_tq_ac3(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    const auto decoded = decode_strict(outs);
    ASSERT_EQ(decoded.size(), runs.size());
    for (std::size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(::testing::PrintToString(runs[k]));
        ASSERT_EQ(decoded[k].channels, 6);
        const auto peaks = tq::testing::channel_peaks(decoded[k].interleaved, 6);
        for (std::size_t c = 0; c < peaks.size(); ++c) EXPECT_LE(peaks[c], 1.0) << "channel " << c;
        RecordProperty("peaks_" + std::to_string(k), ::testing::PrintToString(peaks));
    }
}

}  // namespace
}  // namespace tq::ac3
