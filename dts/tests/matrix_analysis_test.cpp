// The analysis passes of the streamed matrix bed: the peak and gain they
// find, what they read of the input, and the progress lines they draw.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/progress_line.h"
#include "dts/matrix/matrix_analysis.h"
#include "dts/tests/matrix_bed_fixtures.h"
#include "testing/expect_throw.h"

namespace {

using tq::dts::MatrixAnalysis;
using tq::dts::run_bass_analysis;
using tq::dts::run_matrix_analysis;
using tq::dts::testing::ProbedInput;

// A progress line that draws into a string, its clock a second further on
// every reading, so that every update draws.
struct CapturedProgress {
    std::ostringstream out;
    std::int64_t now = 0;
    tq::ProgressLine line{false, [this] { return now += 1'000'000'000; }, out};
};

TEST(MatrixAnalysis, PeakAndGainOfTheDecodedBed) {
    const std::size_t n = 9000;
    // Identical sides steer to the centre, which carries sqrt 2 x the mid:
    // a side peak of 0.9 decodes above full scale.
    const auto loud = tq::testing::sine(440.0, 48000, n, 0.9);
    {
        ProbedInput input(tq::dts::testing::stereo_wav(loud, loud));
        CapturedProgress progress;
        const MatrixAnalysis a = run_matrix_analysis(input.stream, input.info, progress.line);
        EXPECT_GT(a.max_centre_steer, 0.99);
        EXPECT_EQ(a.max_surround_steer, 0.0);
        EXPECT_GT(a.peak, 1.2);
        EXPECT_LT(a.peak, 1.2728);  // sqrt 2 x 0.9
        EXPECT_EQ(a.gain, 1.0 / a.peak);
    }
    // Opposite sides steer to the surround; the bed stays below full scale
    // and is not scaled at all.
    std::vector<double> inverted(loud.size());
    for (std::size_t i = 0; i < n; ++i) inverted[i] = -0.5 * loud[i];
    std::vector<double> half(loud.size());
    for (std::size_t i = 0; i < n; ++i) half[i] = 0.5 * loud[i];
    {
        ProbedInput input(tq::dts::testing::stereo_wav(half, inverted));
        CapturedProgress progress;
        const MatrixAnalysis a = run_matrix_analysis(input.stream, input.info, progress.line);
        EXPECT_EQ(a.max_centre_steer, 0.0);
        EXPECT_GT(a.max_surround_steer, 0.99);
        EXPECT_GT(a.peak, 0.4);
        EXPECT_LE(a.peak, 0.46);
        EXPECT_EQ(a.gain, 1.0);
    }
}

// The bass analysis measures the bed the encoding pass will code: decoded,
// scaled by the matrix gain and bass-managed. A centred 40 Hz tone with the
// LFE gain at +6 dB gives an LFE near twice the centre's peak, above full
// scale: the headroom gain brings it back. The coded LFE's lift (+0.15 dB at
// 40 Hz and the onset's overshoot, against the limiter's ceiling) counts
// up to 2 dB over full scale, here less than the LFE itself; at half the
// matrix gain the LFE as coded sets the peak, a few per cent above half the
// loud bed's; at -6 dB LFE gain the bed stays within full scale, gain 1.
TEST(MatrixAnalysis, BassAnalysisFindsTheBassManagedPeak) {
    const auto bass = tq::testing::sine(40.0, 48000, 9600, 0.5);
    ProbedInput input(tq::dts::testing::stereo_wav(bass, bass));
    CapturedProgress progress;
    tq::dts::EncoderOptions options;
    options.bass_management = true;
    options.lfe_gain_db = 6.0;
    const tq::dts::BassAnalysis loud = run_bass_analysis(input.stream, input.info, options, 1.0, progress.line);
    EXPECT_GT(loud.peak, 1.3f);  // the centre at sqrt 2 x 0.5, doubled in the LFE
    EXPECT_LT(loud.peak, 1.8f);  // and the crossover's overshoot at the onset
    EXPECT_EQ(loud.gain, 1.0f / loud.peak);
    const tq::dts::BassAnalysis halved = run_bass_analysis(input.stream, input.info, options, 0.5, progress.line);
    EXPECT_GT(halved.peak, loud.peak / 2.0f * 1.01f);
    EXPECT_LT(halved.peak, loud.peak / 2.0f * 1.1f);
    EXPECT_EQ(halved.gain, 1.0f);
    options.lfe_gain_db = -6.0;
    const tq::dts::BassAnalysis quiet = run_bass_analysis(input.stream, input.info, options, 1.0, progress.line);
    EXPECT_LT(quiet.peak, 1.0f);
    EXPECT_EQ(quiet.gain, 1.0f);
}

TEST(MatrixAnalysis, EmptyInputDrawsNothing) {
    ProbedInput input(tq::dts::testing::stereo_wav({}, {}));
    CapturedProgress progress;
    const MatrixAnalysis a = run_matrix_analysis(input.stream, input.info, progress.line);
    EXPECT_EQ(a.max_centre_steer, 0.0);
    EXPECT_EQ(a.max_surround_steer, 0.0);
    EXPECT_EQ(a.peak, 0.0);
    EXPECT_EQ(a.gain, 1.0);
    tq::dts::EncoderOptions options;
    options.bass_management = true;
    const tq::dts::BassAnalysis bass = run_bass_analysis(input.stream, input.info, options, 1.0, progress.line);
    EXPECT_EQ(bass.peak, 0.0f);
    EXPECT_EQ(bass.gain, 1.0f);
    EXPECT_EQ(progress.out.str(), "");
}

// Both passes rewind first, read only the data chunk's whole sample frames,
// and report every block under their own label, ending at 100.0%.
TEST(MatrixAnalysis, PassesRewindReadWholeFramesAndReportProgress) {
    const std::size_t n = 2500;
    const auto wave = tq::dts::testing::steering_programme_wav(n, 0.6);
    ProbedInput whole(wave);
    ProbedInput partial(tq::dts::testing::with_partial_sample_frame(wave, 3));
    EXPECT_EQ(partial.info.data_bytes, whole.info.data_bytes + 3);

    CapturedProgress progress;
    partial.stream.seekg(0, std::ios::end);  // the pass rewinds by itself
    const MatrixAnalysis a = run_matrix_analysis(partial.stream, partial.info, progress.line);
    CapturedProgress unused;
    const MatrixAnalysis b = run_matrix_analysis(whole.stream, whole.info, unused.line);
    EXPECT_EQ(a.peak, b.peak);
    EXPECT_EQ(a.max_centre_steer, b.max_centre_steer);
    EXPECT_EQ(a.max_surround_steer, b.max_surround_steer);

    tq::dts::EncoderOptions options;
    options.bass_management = true;
    options.crossover_hz = 100.0;
    options.lfe_gain_db = -6.0;
    run_bass_analysis(partial.stream, partial.info, options, 1.0, progress.line);

    const std::string drawn = progress.out.str();
    // Blocks of 1024 frames: 40.96%, 81.92%, then the final line.
    for (const char* line : {"\rMatrix analysis [###########-----------------]  41.0%",
                             "\rMatrix analysis [#######################-----]  81.9%",
                             "\rMatrix analysis [############################] 100.0%",
                             "\rBass analysis   [###########-----------------]  41.0%",
                             "\rBass analysis   [############################] 100.0%"}) {
        EXPECT_NE(drawn.find(line), std::string::npos) << line << "\n" << drawn;
    }
    EXPECT_FALSE(progress.line.line_open());
}

TEST(MatrixAnalysis, Errors) {
    const auto wave = tq::dts::testing::steering_programme_wav(3000, 0.5);
    CapturedProgress progress;
    tq::dts::EncoderOptions options;
    {
        ProbedInput input(tq::dts::testing::truncated(wave, 4));
        tq::testing::expect_throw_message<std::runtime_error>(
            [&] { run_matrix_analysis(input.stream, input.info, progress.line); }, "unexpected end of PCM input");
        tq::testing::expect_throw_message<std::runtime_error>(
            [&] { run_bass_analysis(input.stream, input.info, options, 1.0, progress.line); },
            "unexpected end of PCM input");
    }
    {
        tq::testing::WavShape shape;
        shape.channels = 6;
        shape.extensible = true;
        shape.channel_mask = 0x60F;
        ProbedInput input(tq::testing::make_wav(shape, std::vector<std::int32_t>(6 * 100, 0)));
        tq::testing::expect_throw_message<std::runtime_error>(
            [&] { run_matrix_analysis(input.stream, input.info, progress.line); },
            "--matrix-decode requires 2-channel stereo input");
    }
    {
        // The bass manager's own range checks.
        ProbedInput input(wave);
        options.crossover_hz = 121.0;
        tq::testing::expect_throw_message<std::invalid_argument>(
            [&] { run_bass_analysis(input.stream, input.info, options, 1.0, progress.line); },
            "crossover must be within 40..120 Hz");
    }
}

}  // namespace
