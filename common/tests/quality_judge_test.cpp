// The quality judge must see what a listener hears: a fault confined to one
// band or to a few milliseconds, under a loud bass that dominates the whole.
#include <gtest/gtest.h>

#include <cmath>

#include "testing/quality_judge.h"
#include "testing/signals.h"

namespace {

using tq::testing::judge_channel;
using tq::testing::QualityOptions;

constexpr double kRate = 48000.0;
constexpr std::size_t kFrames = 48000;

std::vector<double> bass_and_treble() {
    auto x = tq::testing::sine(100.0, kRate, kFrames, 0.5);
    const auto treble = tq::testing::sine(12000.0, kRate, kFrames, 0.005);
    for (std::size_t n = 0; n < kFrames; ++n) x[n] += treble[n];
    return x;
}

TEST(QualityJudge, LostTrebleShowsInItsBandOnly) {
    const auto input = bass_and_treble();
    // Decoded: the bass alone, delayed by 256 samples (the treble is lost).
    std::vector<double> decoded(256, 0.0);
    const auto bass = tq::testing::sine(100.0, kRate, kFrames, 0.5);
    decoded.insert(decoded.end(), bass.begin(), bass.end());
    QualityOptions options;
    options.delay = 256;
    const auto q = judge_channel(input, decoded, kRate, options);
    EXPECT_GT(q.snr_db, 38.0) << tq::testing::describe_quality(q);  // the bass hides the loss...
    EXPECT_NEAR(q.band_snr_db[4], 0.0, 0.5) << tq::testing::describe_quality(q);  // ...not in 10-15 kHz
    EXPECT_GT(q.band_snr_db[0], 100.0) << tq::testing::describe_quality(q);
    EXPECT_LT(q.band_share_db[4], -35.0);
    EXPECT_GT(q.band_share_db[0], -0.1);
}

TEST(QualityJudge, DropoutShowsInTheWorstWindowAtItsPlace) {
    const auto input = bass_and_treble();
    auto decoded = input;
    const std::size_t at = 30000;
    for (std::size_t n = at; n < at + 240; ++n) decoded[n] = 0.0;  // 5 ms lost
    const auto q = judge_channel(input, decoded, kRate, QualityOptions{});
    EXPECT_GT(q.snr_db, 15.0);
    EXPECT_LT(q.worst_window_snr_db, 6.0) << tq::testing::describe_quality(q);
    EXPECT_NEAR(q.worst_window_seconds, static_cast<double>(at) / kRate, 0.012);
    EXPECT_NEAR(q.error_peak, 0.505, 0.01);
}

TEST(QualityJudge, UltrasonicContentLostAtTheBandsTopIsNotCharged) {
    // An input with a 22 kHz tone as loud as its 1 kHz one, decoded without
    // it: nothing a listener hears is lost. Judged to 24 kHz, it is.
    auto input = tq::testing::sine(1000.0, kRate, kFrames, 0.3);
    const auto decoded = input;
    const auto ultrasonic = tq::testing::sine(22000.0, kRate, kFrames, 0.3);
    for (std::size_t n = 0; n < kFrames; ++n) input[n] += ultrasonic[n];
    QualityOptions options;
    options.skip = 256;
    auto q = judge_channel(input, decoded, kRate, options);
    EXPECT_GT(q.snr_db, 70.0) << tq::testing::describe_quality(q);
    EXPECT_GT(q.worst_window_snr_db, 70.0);
    EXPECT_LT(q.error_peak, 1e-3);
    QualityOptions whole_band = options;
    whole_band.audible_limit_hz = 0.0;
    q = judge_channel(input, decoded, kRate, whole_band);
    EXPECT_NEAR(q.snr_db, 3.0, 0.1);  // half the input's energy lost
    EXPECT_NEAR(q.error_peak, 0.3, 0.01);
}

TEST(QualityJudge, SilentWindowsAreNotJudgedAndShortDecodesCountAsLoss) {
    std::vector<double> input(kFrames, 0.0);
    const auto tone = tq::testing::sine(1000.0, kRate, kFrames / 2, 0.25);
    std::copy(tone.begin(), tone.end(), input.begin());
    auto decoded = input;
    for (std::size_t n = kFrames / 2; n < kFrames; ++n) decoded[n] = 1e-5;  // hiss under silence
    auto q = judge_channel(input, decoded, kRate, QualityOptions{});
    EXPECT_GT(q.worst_window_snr_db, 70.0);  // the hiss alone, under silence, is not judged
    // A decode that stops halfway loses the second half of a steady tone.
    const auto steady = tq::testing::sine(1000.0, kRate, kFrames, 0.25);
    const std::vector<double> half(steady.begin(), steady.begin() + kFrames / 2);
    q = judge_channel(steady, half, kRate, QualityOptions{});
    EXPECT_NEAR(q.snr_db, 3.0, 0.1);
    EXPECT_NEAR(q.worst_window_snr_db, 0.0, 0.01);
}

}  // namespace
