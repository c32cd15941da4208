// The LFE decodes in step with the main channels. A decoder brings the main
// channels out 480 samples late (analysis and synthesis banks) and the LFE
// 256 samples late (its 64-fold interpolation), so the encoder delays the LFE
// by the difference. Checked through FFmpeg's decode at both rates, on the
// multichannel path (a 5.1 WAVE) and on the matrix path, where bass
// management splits the bass between the mains and the LFE.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dts/matrix/bass_manager.h"
#include "dts/matrix/channels6.h"
#include "dts/tests/cli_harness.h"
#include "dts/tests/matrix_bed_fixtures.h"
#include "dts/tests/multichannel_fixtures.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"

namespace {

using tq::dts::testing::run_tq_dts;
using tq::testing::TempDir;

constexpr int kSlopSamples = 3;

// The d in [lo, hi] that maximises sum a[i] b[i + d] over i in [begin, begin + n):
// how far b lags a.
template <typename A, typename B>
int best_lag(const A& a, const B& b, std::size_t begin, std::size_t n, int lo, int hi) {
    int best = lo;
    double best_sum = -INFINITY;
    for (int d = lo; d <= hi; ++d) {
        double sum = 0.0;
        for (std::size_t i = begin; i < begin + n; ++i) sum += a[i] * b[static_cast<std::size_t>(static_cast<long>(i) + d)];
        if (sum > best_sum) {
            best_sum = sum;
            best = d;
        }
    }
    return best;
}

std::vector<std::vector<double>> decode_channels(const std::string& dts) {
    std::vector<double> interleaved;
    int channels = 0;
    int rate = 0;
    const auto r = tq::testing::ffmpeg_decode_f64(dts, &interleaved, &channels, &rate);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::vector<double>> out(static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < interleaved.size(); ++i) out[i % out.size()].push_back(interleaved[i]);
    return out;
}

// File and decode order of a 5.1 stream: L R C LFE Ls Rs.
constexpr int kCentre = 2;
constexpr int kLfe = 3;

// The same bass chord in the centre and the LFE of a 5.1 WAVE: each decoded
// channel lags its input by the same amount (480 samples: before the mend the
// LFE came out 224 samples early).
TEST(LfeTiming, MultichannelLfeDecodesInStepWithTheMains) {
    TQ_REQUIRE_TOOL("ffmpeg");
    const auto& layout = tq::dts::testing::multichannel_layout("5.1");
    TempDir dir;
    for (const std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const std::size_t frames = rate;  // one second
        // Low tones, not harmonically related, so the cross-correlation has one
        // clear peak over a range of several hundred samples.
        const auto chord = tq::testing::sine_chord({20.0, 31.0, 47.0, 73.0}, rate, frames, 0.2);
        std::vector<std::vector<double>> input(6, std::vector<double>(frames, 0.0));
        input[kCentre] = chord;
        input[kLfe] = chord;
        tq::testing::write_file_bytes(dir.file("in.wav"),
                                      tq::dts::testing::multichannel_wav(layout, rate, 24, layout.mask, input));
        const auto r = run_tq_dts({dir.file("in.wav"), dir.file("out.dts"), "-q"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto decoded = decode_channels(dir.file("out.dts"));
        ASSERT_EQ(decoded.size(), 6u);
        const std::size_t begin = 4096, n = frames / 2;
        ASSERT_GE(decoded[kLfe].size(), begin + n + 1000);
        const int main_lag = best_lag(chord, decoded[kCentre], begin, n, 0, 1000);
        const int lfe_lag = best_lag(chord, decoded[kLfe], begin, n, 0, 1000);
        EXPECT_NEAR(main_lag, 480, kSlopSamples);
        EXPECT_NEAR(lfe_lag, main_lag, kSlopSamples) << "centre lags " << main_lag << ", LFE lags " << lfe_lag;
    }
}

// Matrix decode with bass management, bass around the crossover: the
// crossover's low and high halves leave the bass manager with a fixed lag
// between the LFE and the centre (measured here on the same bass manager);
// the decoded stream must show that lag, not one shifted by the coding.
TEST(LfeTiming, BassManagedLfeDecodesInStepWithTheMains) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    for (const std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const std::size_t frames = rate;
        const auto chord = tq::testing::sine_chord({55.0, 80.0, 105.0}, rate, frames, 0.2);
        const std::size_t begin = 8192, n = frames / 2;

        tq::Channels6 bed;
        tq::resize_six_channels(bed, frames);
        for (std::size_t i = 0; i < frames; ++i) bed.c[i] = static_cast<float>(chord[i]);
        tq::BassManager bass({rate, 80.0, 0.0});
        bass.process(bed);
        const int bed_lag = best_lag(bed.c, bed.lfe, begin, n, -600, 600);

        tq::testing::write_file_bytes(dir.file("in.wav"), tq::dts::testing::stereo_wav(chord, chord, rate));
        const auto r = run_tq_dts({dir.file("in.wav"), dir.file("out.dts"), "-q", "--matrix-decode",
                                   "--bass-management"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto decoded = decode_channels(dir.file("out.dts"));
        ASSERT_EQ(decoded.size(), 6u);
        ASSERT_GE(decoded[kLfe].size(), begin + n + 600);
        const int decoded_lag = best_lag(decoded[kCentre], decoded[kLfe], begin, n, -600, 600);
        EXPECT_NEAR(decoded_lag, bed_lag, kSlopSamples) << "bed: LFE lags centre by " << bed_lag
                                                        << ", decoded: by " << decoded_lag;
    }
}

}  // namespace
