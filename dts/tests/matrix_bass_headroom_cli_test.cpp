// Headroom for the bass-managed matrix bed, through the built tq-dts and
// FFmpeg's decoder: a raised LFE gain and the high-passed mains of a loud
// master would pass full scale (the decoder limits the LFE near 1.0, so its
// peaks were flattened and the bass summed low); the bed is scaled by one
// gain that the Matrix line states, every channel decodes within full scale
// and the mains plus the LFE divided by its gain sum flat at that gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dts/tests/cli_harness.h"
#include "dts/tests/matrix_bed_fixtures.h"
#include "numeric/det_math.h"
#include "testing/bass_sum.h"
#include "testing/judges.h"
#include "testing/music_mix.h"
#include "testing/signals.h"
#include "testing/spectrum.h"
#include "testing/temp_dir.h"

namespace {

using tq::dts::testing::run_tq_dts;
using tq::dts::testing::stereo_wav;
using tq::testing::TempDir;

constexpr double kRate = 48000.0;
constexpr int kLfe = 3;

std::vector<tq::testing::DecodedAudio> decode_all(const std::vector<std::string>& paths) {
    std::vector<tq::testing::DecodeInput> inputs;
    for (const auto& path : paths) inputs.push_back({path, {}});
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto r = tq::testing::ffmpeg_decode_all(inputs, &decoded);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const auto& d : decoded) EXPECT_EQ(d.channels, 6);
    return decoded;
}

// The five mains plus the LFE divided by `lfe_gain`, frame by frame.
std::vector<double> bass_sum(const tq::testing::DecodedAudio& d, double lfe_gain) {
    std::vector<double> sum(d.interleaved.size() / 6, 0.0);
    for (std::size_t i = 0; i < sum.size(); ++i) {
        for (int c = 0; c < 6; ++c) sum[i] += c == kLfe ? d.interleaved[6 * i + c] / lfe_gain : d.interleaved[6 * i + c];
    }
    return sum;
}

double rms(const std::vector<double>& x, std::size_t begin, std::size_t end) {
    double s = 0.0;
    for (std::size_t i = begin; i < end; ++i) s += x[i] * x[i];
    return std::sqrt(s / static_cast<double>(end - begin));
}

// A sweep from 20 to 250 Hz on both sides, its level moving evenly in dB
// from `level_20hz` to `level_250hz`: the centre carries it 3 dB up,
// bass-managed with the LFE gain at +6 dB.
struct SweepCase {
    const char* name;
    const char* crossover_hz;
    double level_20hz;
    double level_250hz;
    double max_gain_db;  // the stated gain is below this
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

// Crossover 80, -6 dBFS: the LFE's low part reaches about 1.7. Before the
// bed had a headroom gain, the LFE came out flattened at 1.0 (500 samples in
// a row above 0.99) and the bass summed 1.3 to 1.8 dB low from 20 to 50 Hz.
// Crossover 120, rising from -14 to -3 dBFS: the bass-managed bed stays
// within full scale, but the LFE carries the loud part up to 150 Hz and
// more, where the LFE pre-equaliser lifts it by 4 to 9 dB, to about 1.4.
// Measured before the equaliser the bed kept its level and the LFE limiter
// held the coded LFE instead: the sum came out 0.6 to 1.7 dB low from 57 to
// 177 Hz (with the limiter taking the lift alone and the bed at its level:
// up to 2.0 dB low). The coded LFE took the bed down 3.0 dB; it may now take
// it down 2 dB at most, and the limiter takes the rest off the lift.
// Now the bed comes down by the stated gain on both roads (the same bytes),
// every channel stays within full scale, and the sum's level along the
// sweep, against the same bed without bass management, stays within 0.5 dB
// of the gain from 30 to 250 Hz.
class MatrixBassHeadroomCli : public ::testing::TestWithParam<SweepCase> {};

TEST_P(MatrixBassHeadroomCli, SweepWithRaisedLfeGainSumsFlatWithinFullScale) {
    TQ_REQUIRE_TOOL("ffmpeg");
    const SweepCase& c = GetParam();
    TempDir dir;
    constexpr double kSeconds = 4.0;
    const std::size_t frames = static_cast<std::size_t>(kSeconds * kRate);
    std::vector<double> sweep(frames);
    const double k = std::log(250.0 / 20.0);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double level = c.level_20hz * tq::dm::exp(t / kSeconds * std::log(c.level_250hz / c.level_20hz));
        sweep[i] = level * tq::dm::sin(2.0 * tq::dm::kPi * 20.0 * kSeconds / k * (tq::dm::exp(t / kSeconds * k) - 1.0));
    }
    const std::string in = dir.file("sweep.wav");
    tq::testing::write_file_bytes(in, stereo_wav(sweep, sweep));

    const std::vector<std::string> outs = {dir.file("plain.dts"), dir.file("streamed.dts"), dir.file("memory.dts")};
    ASSERT_EQ(run_tq_dts({in, outs[0], "-q", "--matrix-decode"}).exit_code, 0);
    std::vector<double> gains_db;
    for (const bool in_memory : {false, true}) {
        std::vector<std::string> args{in,           outs[1 + in_memory], "--matrix-decode", "--bass-management",
                                      "--lfe-gain", "6",                 "--crossover",     c.crossover_hz};
        if (in_memory) args.push_back("--dev-matrix-memory-reference");
        const auto r = run_tq_dts(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        gains_db.push_back(tq::testing::reported_bass_headroom_db(r.out));
        EXPECT_LT(gains_db.back(), c.max_gain_db) << r.out;
    }
    EXPECT_EQ(gains_db[0], gains_db[1]);
    EXPECT_EQ(tq::testing::read_file_bytes(outs[1]), tq::testing::read_file_bytes(outs[2]));

    const auto decoded = decode_all(outs);
    ASSERT_EQ(decoded.size(), 3u);
    const auto peaks = tq::testing::channel_peaks(decoded[1].interleaved, 6);
    for (std::size_t ch = 0; ch < peaks.size(); ++ch) EXPECT_LE(peaks[ch], 1.0) << "channel " << ch;
    const auto plain = bass_sum(decoded[0], 2.0);
    const auto managed = bass_sum(decoded[1], 2.0);
    ASSERT_EQ(plain.size(), managed.size());
    // 200 ms windows from 30 Hz (0.64 s into the sweep) to its end.
    std::vector<double> levels;
    for (std::size_t begin = 31200; begin + 9600 <= frames; begin += 9600) {
        levels.push_back(20.0 * std::log10(rms(managed, begin, begin + 9600) / rms(plain, begin, begin + 9600)));
        EXPECT_NEAR(levels.back(), gains_db[0], 0.5) << "window from " << begin;
    }
    RecordProperty("sum_db", ::testing::PrintToString(levels));
    RecordProperty("peaks", ::testing::PrintToString(peaks));
}

INSTANTIATE_TEST_SUITE_P(Crossovers, MatrixBassHeadroomCli,
                         ::testing::Values(SweepCase{"Crossover80", "80", 0.5, 0.5, -3.0},
                                           SweepCase{"Crossover120Rising", "120", 0.2, 0.7, -1.99}),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// A bass-heavy mix mastered to 0 dBFS, bass-managed at a 40 Hz crossover,
// where the high-passed centre peaked at +0.35 dBFS: every decoded channel
// stays within full scale, up to the overshoot the same bed shows without
// bass management.
TEST(MatrixBassHeadroomCli, ZeroDbfsMasterStaysWithinFullScale) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const auto mix = tq::testing::music_mix_channels(kRate, 2, 8 * 48000, 0.999);
    const std::string in = dir.file("mix.wav");
    tq::testing::WavShape shape;
    shape.bits_per_sample = 24;
    tq::testing::write_file_bytes(in, tq::testing::make_wav_from_doubles(shape, tq::testing::interleave(mix)));
    const std::vector<std::string> outs = {dir.file("plain.dts"), dir.file("managed.dts")};
    ASSERT_EQ(run_tq_dts({in, outs[0], "-q", "--matrix-decode"}).exit_code, 0);
    const auto r = run_tq_dts({in, outs[1], "--matrix-decode", "--bass-management", "--crossover", "40"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LT(tq::testing::reported_bass_headroom_db(r.out), 0.0) << r.out;
    const auto decoded = decode_all(outs);
    ASSERT_EQ(decoded.size(), 2u);
    const auto plain = tq::testing::channel_peaks(decoded[0].interleaved, 6);
    const double limit = std::max(1.0, *std::max_element(plain.begin(), plain.end())) * std::pow(10.0, 0.05 / 20.0);
    const auto peaks = tq::testing::channel_peaks(decoded[1].interleaved, 6);
    for (std::size_t c = 0; c < peaks.size(); ++c) EXPECT_LE(peaks[c], limit) << "channel " << c;
    RecordProperty("peaks", ::testing::PrintToString(peaks));
}

// Band power from `low_hz` to `high_hz` of x[begin, end), Welch 4096.
double band_power(const std::vector<double>& x, std::size_t begin, std::size_t end, double low_hz, double high_hz) {
    constexpr std::size_t kSegment = 4096;
    const auto power = tq::testing::welch_power(x, begin, end, kSegment);
    double sum = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        const double hz = static_cast<double>(k) * kRate / kSegment;
        if (hz >= low_hz && hz <= high_hz) sum += power[k];
    }
    return sum;
}

// A loud stereo master, normalised to -0.1 dBFS, bass-managed at a 120 Hz
// crossover: a kick in the middle of the image whose top the LFE
// pre-equaliser lifts 4 to 8 dB. The six channels need no headroom; when the
// LFE as coded set the bed's gain the whole programme came down 2.29 dB (a
// master whose LFE the equaliser lifts further came down 5.09). The coded
// LFE now takes the bed down 2 dB at most and the LFE limiter takes the rest
// off the lift: the programme loses at most 2 dB (the stated gain, and the
// decoded sum's level against the plain bed's), every decoded channel stays
// below full scale, and the sum's bass (20-200 Hz, 0.5 s windows) stays
// within 1 dB of the plain bed's at the stated gain.
TEST(MatrixBassHeadroomCli, LoudMasterKeepsItsLevel) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::size_t frames = 8 * 48000;
    const auto mix = tq::testing::kick_master_channels(kRate, frames, std::pow(10.0, -0.1 / 20.0));
    const std::string in = dir.file("master.wav");
    tq::testing::WavShape shape;
    shape.bits_per_sample = 24;
    tq::testing::write_file_bytes(in, tq::testing::make_wav_from_doubles(shape, tq::testing::interleave(mix)));
    const std::vector<std::string> outs = {dir.file("plain.dts"), dir.file("managed.dts")};
    ASSERT_EQ(run_tq_dts({in, outs[0], "-q", "--matrix-decode", "-b", "1411"}).exit_code, 0);
    const auto r =
        run_tq_dts({in, outs[1], "--matrix-decode", "--bass-management", "--crossover", "120", "-b", "1411"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double gain_db = tq::testing::reported_bass_headroom_db(r.out);
    EXPECT_GE(gain_db, -2.0) << r.out;
    const auto decoded = decode_all(outs);
    ASSERT_EQ(decoded.size(), 2u);
    const auto peaks = tq::testing::channel_peaks(decoded[1].interleaved, 6);
    for (std::size_t c = 0; c < peaks.size(); ++c) EXPECT_LT(peaks[c], 1.0) << "channel " << c;
    const auto plain = bass_sum(decoded[0], 1.0);
    const auto managed = bass_sum(decoded[1], 1.0);
    ASSERT_EQ(plain.size(), managed.size());
    const double loss_db = 20.0 * std::log10(rms(managed, 0, frames) / rms(plain, 0, frames));
    EXPECT_GE(loss_db, -2.0);
    double worst = 0.0;
    std::vector<double> levels;
    for (std::size_t begin = 24000; begin + 24000 <= frames; begin += 24000) {
        const double db = 10.0 * std::log10(band_power(managed, begin, begin + 24000, 20.0, 200.0) /
                                            band_power(plain, begin, begin + 24000, 20.0, 200.0));
        levels.push_back(db);
        worst = std::max(worst, std::fabs(db - gain_db));
    }
    EXPECT_LE(worst, 1.0) << ::testing::PrintToString(levels);
    RecordProperty("gain_db", ::testing::PrintToString(gain_db));
    RecordProperty("loss_db", ::testing::PrintToString(loss_db));
    RecordProperty("bass_sum_db", ::testing::PrintToString(levels));
    RecordProperty("peaks", ::testing::PrintToString(peaks));
}

}  // namespace
