// Whole-file encodes judged by FFmpeg's strict AC-3 decoder: frame count and
// file size, and the quality of each channel against the input after the
// 256-sample decoder delay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "ac3/bitstream/bitrate_table.h"
#include "ac3/encoder/tests/ac3_round_trip.h"
#include "testing/judges.h"
#include "testing/temp_dir.h"

namespace tq::ac3::testing {
namespace {

constexpr std::size_t k_frames = 40000;  // 26.04 AC-3 frames: the last one partial

// Level of the input's own component in the decoded channel (the
// projection's gain), so that coding noise does not count as level.
double level_error_db(const std::vector<double>& input, const std::vector<double>& decoded) {
    double xy = 0, xx = 0;
    for (std::size_t n = 1536; n + 1536 < input.size(); ++n) {
        xy += input[n] * decoded[n + k_decoder_delay];
        xx += input[n] * input[n];
    }
    return 20 * std::log10(std::fabs(xy / xx) + 1e-30);
}

struct Figures {
    double tones_snr;
    double noise_snr;
};

// L: two tones at -6 dBFS, R: noise low-passed at 8 kHz at -6 dBFS.
Figures stereo_figures(std::uint32_t kbps, const tq::testing::TempDir& dir) {
    const std::vector<double> tones = two_tones(k_frames, 0.5);
    const std::vector<double> noise = lowpassed_noise(k_frames, 0.5, 8000.0, 11);
    Ac3EncoderOptions options;
    options.bitrate_kbps = kbps;
    const std::string path = dir.file("stereo_" + std::to_string(kbps) + ".ac3");
    const Decoded d = encode_and_decode(make_audio({tones, noise}, kLayoutStereo), options, path);
    EXPECT_TRUE(d.ok) << kbps << ": " << d.errors;
    const std::uint64_t frames = (k_frames + 1535) / 1536;
    EXPECT_EQ(tq::testing::file_size(path), frames * 4 * kbps) << kbps;
    if (!d.ok || d.channels.size() != 2 || d.channels[0].size() != frames * 1536) {
        ADD_FAILURE() << kbps << ": decoded " << (d.channels.empty() ? 0 : d.channels[0].size()) << " frames";
        return {0, 0};
    }
    // Below 96 kbit/s the allocation drops whole tones at times; the level is
    // held only where the coding has the bits for it.
    if (kbps >= 96) {
        EXPECT_NEAR(level_error_db(tones, d.channels[0]), 0.0, 0.1) << kbps;
    }
    return {channel_snr_db(tones, d.channels[0]), channel_snr_db(noise, d.channels[1])};
}

// Figures measured with FFmpeg 5.1's decoder (tones, noise in dB); the floors
// sit 2 dB below them (1 dB below figures under 10 dB). The noise filter's
// stopband, about 74 dB down, is content the encoder codes up to the rate's
// cap; from 224 to 384 kbit/s those bits come partly from the tones.
struct RateFigures {
    std::uint32_t kbps;
    double tones;
    double noise;
};
constexpr RateFigures k_measured[] = {
    {32, 2.58, 0.34},    {40, 5.33, 1.59},    {48, 6.52, 2.64},    {56, 7.85, 4.11},    {64, 10.52, 6.66},
    {80, 13.68, 10.13},  {96, 16.87, 14.71},  {112, 22.14, 19.43}, {128, 23.85, 23.31}, {160, 33.44, 32.66},
    {192, 41.72, 40.44}, {224, 46.07, 47.40}, {256, 51.79, 52.82}, {320, 59.78, 58.90}, {384, 67.03, 62.26},
    {448, 77.34, 66.55}, {512, 77.34, 66.55}, {576, 77.34, 66.55}, {640, 77.34, 66.55},
};

double floor_of(double measured) { return measured - (measured < 10 ? 1.0 : 2.0); }

// Three overlapping runs of rates, so that every step up is compared once.
class Ac3StereoSweep : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

TEST_P(Ac3StereoSweep, EveryRateDecodesHoldsItsFloorsAndNeverLosesOnAStepUp) {
    TQ_REQUIRE_TOOL("ffmpeg");
    tq::testing::TempDir dir;
    const auto [first, last] = GetParam();
    Figures previous{};
    for (std::size_t row = first; row <= last; ++row) {
        const RateFigures& m = k_measured[row];
        const Figures f = stereo_figures(m.kbps, dir);
        std::printf("%u kbps: tones %.2f dB, noise %.2f dB\n", m.kbps, f.tones_snr, f.noise_snr);
        EXPECT_GE(f.tones_snr, floor_of(m.tones)) << m.kbps;
        EXPECT_GE(f.noise_snr, floor_of(m.noise)) << m.kbps;
        if (row > first) {
            EXPECT_GE(f.tones_snr, previous.tones_snr - 1.0) << m.kbps;
            EXPECT_GE(f.noise_snr, previous.noise_snr - 1.0) << m.kbps;
        }
        previous = f;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Ac3StereoSweep,
                         ::testing::Values(std::pair<std::size_t, std::size_t>{0, 6},
                                           std::pair<std::size_t, std::size_t>{6, 12},
                                           std::pair<std::size_t, std::size_t>{12, 18}));

}  // namespace
}  // namespace tq::ac3::testing
