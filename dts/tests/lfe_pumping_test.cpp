// An LFE that the pre-equaliser lifts past what a decoder reproduces must be
// held without pumping: kicks every 0.5 s (a 145-to-55 Hz glide dying away
// in 60 ms) over a steady 35 Hz rumble, in the LFE of a 5.1 input at
// 1411.2 kbit/s. The kicks' tops are lifted 4 to 8 dB; a gain on the whole
// LFE took the rumble down with every kick and let it back over some 400 ms
// (a swing of 0.5 / 1.8 / 3.2 dB at kick peaks of 0.69 / 0.78 / 0.87). The
// rumble's level around each kick is read from FFmpeg's decode, against the
// same measure on the input, and no decoded LFE sample may reach full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "dts/tests/cli_harness.h"
#include "dts/tests/multichannel_fixtures.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::dts::testing::run_tq_dts;
using tq::testing::TempDir;

constexpr std::uint32_t kRate = 48000;
constexpr int kChannels = 6;
constexpr int kLfe = 3;  // file and decode order L R C LFE Ls Rs
constexpr double kRumbleHz = 35.0;
constexpr double kRumble = 0.25;
constexpr std::size_t kKickPeriod = kRate / 2;
constexpr std::size_t kKicks = 10;
constexpr std::size_t kDecoderDelay = 480;  // decoded sample n + 480 is input sample n

// One kick at its own time t (seconds): a glide from 145 to 55 Hz (30 ms
// time constant) under a 60 ms decay, 0.3 s long.
double kick(double t) {
    if (t < 0.0 || t >= 0.3) return 0.0;
    const double tau = 0.03;
    const double phase = 2.0 * std::numbers::pi * (55.0 * t + 90.0 * tau * (1.0 - std::exp(-t / tau)));
    return std::exp(-t / 0.06) * std::sin(phase);
}

// The rumble plus kicks of `kick_level`, the first at 0.25 s.
std::vector<double> lfe_signal(double kick_level) {
    std::vector<double> x(kKickPeriod * kKicks + kKickPeriod / 2);
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double since = t - 0.25;
        const double k = since < 0.0 ? 0.0 : kick(std::fmod(since, 0.5));
        x[n] = kRumble * std::sin(2.0 * std::numbers::pi * kRumbleHz * t) + kick_level * k;
    }
    return x;
}

double peak_of(const std::vector<double>& x) {
    double p = 0.0;
    for (double v : x) p = std::max(p, std::fabs(v));
    return p;
}

// The kick level whose mix with the rumble peaks at `peak`.
std::vector<double> lfe_peaking_at(double peak) {
    double low = 0.0, high = 1.0;
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (low + high);
        (peak_of(lfe_signal(mid)) > peak ? high : low) = mid;
    }
    return lfe_signal(low);
}

// The rumble's level (a 35 Hz fit over four of its cycles) in the decode
// against the input, in dB, at 10 ms steps from 0.25 s before to 0.25 s
// after the kick's start; its range is the swing around that kick.
double swing_around_kick(const std::vector<double>& input, const std::vector<double>& decoded, std::size_t onset,
                         double* lowest) {
    const auto span = static_cast<std::size_t>(4.0 * kRate / kRumbleHz);
    double low = 1e9, high = -1e9;
    for (std::size_t start = onset - kKickPeriod / 2; start + span <= onset + kKickPeriod / 2; start += kRate / 100) {
        const double in = tq::testing::fit_tone(input, start, start + span, kRumbleHz, kRate).amplitude;
        const double out = tq::testing::fit_tone(decoded, start + kDecoderDelay, start + kDecoderDelay + span,
                                                 kRumbleHz, kRate)
                               .amplitude;
        const double db = 20.0 * std::log10(out / in);
        low = std::min(low, db);
        high = std::max(high, db);
    }
    *lowest = low;
    return high - low;
}

struct PumpCase {
    double lfe_peak;
    bool lifted_past_full_scale;
};

// At each kick level: the rumble swings by at most 1 dB around every kick
// after the first second and never falls more than 1 dB below its input
// level; no decoded LFE sample reaches full scale. A level whose lifted
// kicks fit (0.40) is not touched by the limiter at all.
TEST(LfePumping, RumbleHoldsItsLevelAroundEachKick) {
    TQ_REQUIRE_TOOL("ffmpeg");
    const std::vector<PumpCase> cases = {{0.40, false}, {0.69, true}, {0.78, true}, {0.87, true}};
    TempDir dir;
    const auto& layout = tq::dts::testing::multichannel_layout("5.1");
    std::vector<std::vector<double>> inputs;
    std::vector<tq::testing::DecodeInput> streams;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        inputs.push_back(lfe_peaking_at(cases[k].lfe_peak));
        std::vector<std::vector<double>> channels(kChannels, std::vector<double>(inputs.back().size(), 0.0));
        channels[kLfe] = inputs.back();
        const std::string in = dir.file("in" + std::to_string(k) + ".wav");
        tq::testing::write_file_bytes(
            in, tq::testing::make_wav_from_doubles(tq::dts::testing::multichannel_shape(layout, kRate, 24, layout.mask),
                                                   tq::testing::interleave(channels)));
        streams.push_back({dir.file("out" + std::to_string(k) + ".dts"), {"-f", "dts"}});
        const auto r = run_tq_dts({in, streams.back().path, "-q", "-b", "1411"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto r = tq::testing::ffmpeg_decode_all(streams, &decoded);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(decoded.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("LFE peak " + ::testing::PrintToString(cases[k].lfe_peak));
        ASSERT_EQ(decoded[k].channels, kChannels);
        const auto lfe = tq::testing::deinterleave(decoded[k].interleaved, kChannels)[kLfe];
        ASSERT_GE(lfe.size(), inputs[k].size() + kDecoderDelay);
        EXPECT_LT(peak_of(lfe), 1.0);
        double worst = 0.0, lowest = 0.0;
        std::string figures;
        for (std::size_t kick = 2; kick < kKicks; ++kick) {
            double low = 0.0;
            const double swing = swing_around_kick(inputs[k], lfe, kKickPeriod / 2 + kick * kKickPeriod, &low);
            worst = std::max(worst, swing);
            lowest = std::min(lowest, low);
            figures += ::testing::PrintToString(swing) + " ";
        }
        EXPECT_LE(worst, cases[k].lifted_past_full_scale ? 1.0 : 0.3) << figures;
        EXPECT_GE(lowest, -1.0);
        RecordProperty("swing_db_at_" + ::testing::PrintToString(cases[k].lfe_peak),
                       figures + "lowest " + ::testing::PrintToString(lowest) + " peak " +
                           ::testing::PrintToString(peak_of(lfe)));
    }
}

}  // namespace
