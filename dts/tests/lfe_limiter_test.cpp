// The limiter on the coded LFE samples: it leaves what fits bit for bit,
// takes what passes off the equaliser's lift alone while the plain LFE fits,
// holds one gain over a steady loud tone, and lets go once the loud part is
// over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dts/multichannel/lfe_limiter.h"

namespace {

using tq::dts::kLfeLimiterCeiling;
using tq::dts::LfeLimiter;

constexpr std::size_t kFrame = 1024;
constexpr std::size_t kStep = 64;  // one coded sample per 64

// Frames of `frames` x 1024 samples whose coded samples follow `coded(i)`,
// i counting coded samples; the others hold 7.0, which the limiter must not
// look at or touch.
template <typename F>
std::vector<double> coded_frames(std::size_t frames, F coded) {
    std::vector<double> x(frames * kFrame, 7.0);
    for (std::size_t i = 0; i < x.size() / kStep; ++i) x[i * kStep] = coded(i);
    return x;
}

// Frames whose equaliser lifts nothing: the plain samples are the coded ones,
// so only the whole-LFE gain can act.
void run(LfeLimiter& limiter, std::vector<double>& x) {
    const std::vector<double> plain = x;
    for (std::size_t f = 0; f < x.size() / kFrame; ++f)
        limiter.process_frame(plain.data() + f * kFrame, x.data() + f * kFrame);
}

TEST(LfeLimiter, LeavesWhatFitsUntouched) {
    LfeLimiter limiter(48000);
    const auto in = coded_frames(8, [](std::size_t i) {
        return (i % 3 == 0 ? kLfeLimiterCeiling : 0.4) * std::sin(0.3 * static_cast<double>(i));
    });
    auto out = in;
    out[5 * kStep] = -kLfeLimiterCeiling;
    auto expected = out;
    run(limiter, out);
    EXPECT_EQ(out, expected);
}

// A 100 Hz tone lifted to 1.8 (a full-scale tone through the equaliser at
// 44.1 kHz): the coded peaks reach the ceiling; from the first cycle on the
// gain never rises again, and it steps down by less than 0.15 dB in all,
// only where the decimation lands nearer a crest than before (at 44.1 kHz
// that walks over the crest in 9 cycles); from 0.1 s on it stays within
// 0.01 dB. The uncoded samples stay as they were.
TEST(LfeLimiter, HoldsOneGainOverASteadyTone) {
    for (const std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        LfeLimiter limiter(rate);
        const double w = 2.0 * std::numbers::pi * 100.0 * kStep / rate;
        const auto in = coded_frames(40, [&](std::size_t i) { return 1.8 * std::sin(w * static_cast<double>(i)); });
        auto out = in;
        run(limiter, out);
        double peak = 0.0, first = 0.0, last = 0.0, settled = 0.0;
        for (std::size_t n = 0; n < in.size(); ++n) {
            if (n % kStep != 0) {
                ASSERT_EQ(out[n], 7.0);
                continue;
            }
            peak = std::max(peak, std::fabs(out[n]));
            if (n < rate / 100 || std::fabs(in[n]) < 0.1) continue;  // from the first cycle on
            const double gain = out[n] / in[n];
            if (first == 0.0) first = gain;
            if (settled == 0.0 && n >= rate / 10) settled = gain;
            ASSERT_LE(gain, last == 0.0 ? gain : last * (1.0 + 1e-12)) << "the gain rises at sample " << n;
            last = gain;
        }
        EXPECT_NEAR(peak, kLfeLimiterCeiling, 1e-12);
        EXPECT_LT(first / last, std::pow(10.0, 0.15 / 20.0)) << "the gain rides from " << first << " to " << last;
        EXPECT_LT(settled / last, std::pow(10.0, 0.01 / 20.0)) << "from 0.1 s: " << settled << " to " << last;
    }
}

// After a loud second, a quiet signal keeps the held gain for 50 ms, then
// the gain climbs without a step back to exactly 1.
TEST(LfeLimiter, LetsGoAfterTheLoudPart) {
    const std::uint32_t rate = 48000;
    LfeLimiter limiter(rate);
    const std::size_t loud = 48;  // coded samples: 48 frames x 16, about one second
    const auto in = coded_frames(240, [&](std::size_t i) { return i < loud * 16 ? 2.0 : 0.25; });
    auto out = in;
    run(limiter, out);
    std::vector<double> gain;
    for (std::size_t i = loud * 16; i < in.size() / kStep; ++i) gain.push_back(out[i * kStep] / in[i * kStep]);
    const std::size_t hold = 38;  // 50 ms at 750 coded samples a second, rounded up
    for (std::size_t i = 0; i < hold; ++i) ASSERT_DOUBLE_EQ(gain[i], kLfeLimiterCeiling / 2.0) << i;
    for (std::size_t i = hold; i + 1 < gain.size(); ++i) {
        ASSERT_GE(gain[i + 1], gain[i]) << i;
        ASSERT_LT(gain[i + 1] - gain[i], 0.01) << i;
    }
    EXPECT_EQ(gain.back(), 1.0);
    EXPECT_EQ(out[out.size() - kStep], 0.25);
}

// Plain samples within the ceiling whose lift takes some past it: those come
// out at the ceiling exactly, samples with no lift keep their plain value
// whatever the lift gain is doing, the whole-LFE gain never moves, and 50 ms
// after the last loud sample the lift comes back without a step.
TEST(LfeLimiter, TakesWhatPassesOffTheLiftAlone) {
    LfeLimiter limiter(48000);
    const std::size_t frames = 300;  // 6.4 s: the lift gain back to exactly 1
    std::vector<double> plain(frames * kFrame, 7.0), lifted(frames * kFrame, 7.0);
    for (std::size_t i = 0; i < plain.size() / kStep; ++i) {
        const bool loud = i < 400 && i % 4 == 0;  // every fourth coded sample of the first 0.53 s
        const bool lift = i % 2 == 0;
        plain[i * kStep] = (i % 8 == 0 ? 0.9 : -0.6) * (loud ? 1.0 : 0.5);
        lifted[i * kStep] = plain[i * kStep] * (lift ? 1.6 : 1.0);
    }
    auto out = lifted;
    std::vector<double> gains;
    for (std::size_t f = 0; f < frames; ++f) {
        limiter.process_frame(plain.data() + f * kFrame, out.data() + f * kFrame);
        ASSERT_EQ(limiter.whole_gain(), 1.0);
        gains.push_back(limiter.lift_gain());
    }
    for (std::size_t i = 0; i < plain.size() / kStep; ++i) {
        const double x = plain[i * kStep], y = out[i * kStep];
        ASSERT_LE(std::fabs(y), kLfeLimiterCeiling * (1.0 + 1e-15)) << i;
        if (i % 2 != 0) {
            ASSERT_EQ(y, x) << i;  // no lift: the plain sample
        }
        if (i < 400 && i % 8 == 0) {
            ASSERT_NEAR(y, kLfeLimiterCeiling, 1e-12) << i;
        }
    }
    EXPECT_LT(gains[10], 0.9);
    EXPECT_EQ(gains.back(), 1.0);
    for (std::size_t f = 1; f < gains.size(); ++f) ASSERT_LT(std::fabs(gains[f] - gains[f - 1]), 0.1) << f;
    EXPECT_EQ(out[out.size() - 2 * kStep], lifted[lifted.size() - 2 * kStep]);
}

}  // namespace
