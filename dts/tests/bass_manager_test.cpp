/*
 * Tests a six-channel bass manager that splits each main channel with an LR4 crossover, leaves the
 * high part in place and writes the summed low parts, scaled by the LFE gain, into the LFE,
 * replacing what it held. The helpers take a filter's impulse response, evaluate it at one
 * frequency by a direct transform sum, and measure RMS over a sample range. Each BassManager keeps
 * filter state across process calls, so most tests build a fresh one per case. The last test
 * relies on that state to show that any split into blocks reproduces one whole block bit for bit.
 */
#include "dts/matrix/bass_manager.h"

#include <gtest/gtest.h>

#include "testing/expect_throw.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/biquad.h"
#include "testing/signals.h"

namespace {

using tq::BassManager;
using tq::BassManagerConfig;
using tq::Channels6;

constexpr double kPi = 3.14159265358979323846;

// Frequency response at f of a filter given by its impulse response.
template <typename Filter>
std::vector<double> impulse_response(Filter&& step, std::size_t length) {
    std::vector<double> h(length);
    // A unit impulse at sample 0 and zeros after it; step keeps its own state, so each call
    // advances the filter one sample. The response is cut at length, so length must cover the
    // tail's decay.
    for (std::size_t i = 0; i < length; ++i) h[i] = step(i == 0 ? 1.0 : 0.0);
    return h;
}

// Sums h[n]·e^(−jwn) over every tap, accumulated in long double to keep rounding over tens of
// thousands of terms below the 1e-6 tolerances used with it.
std::complex<double> response_at(const std::vector<double>& h, double f, double rate) {
    std::complex<long double> sum = 0.0L;
    // Radians per sample: for example, 80 Hz at 48000 Hz gives about 0.01047.
    const long double w = 2.0L * static_cast<long double>(kPi) * f / rate;
    for (std::size_t n = 0; n < h.size(); ++n) {
        const long double phase = w * static_cast<long double>(n);
        sum += std::complex<long double>(h[n] * std::cos(phase), -h[n] * std::sin(phase));
    }
    return {static_cast<double>(sum.real()), static_cast<double>(sum.imag())};
}

// A magnitude of zero gives −infinity.
double db(double magnitude) { return 20.0 * std::log10(magnitude); }

// RMS over [begin, end), summed in double; begin == end divides zero by zero and gives NaN.
double rms(const std::vector<float>& v, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

// The tests rely on these channels starting as zeros: an untouched channel's RMS is later checked
// to be exactly 0.
Channels6 silent_channels(std::size_t n) {
    Channels6 ch;
    resize_six_channels(ch, n);
    return ch;
}

// Byte comparison, so −0 against +0, or NaNs with different bits, count as different. Empty
// vectors skip memcmp because their data() may be null.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(BassManager, ConstructorChecksInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row breaks a later check only when the earlier ones pass. For example, 32000 Hz with a
    // bad crossover and gain must report the rate, which fixes the order as rate, then crossover,
    // then gain. The NaN rows need range tests that reject a value comparing false against both
    // bounds.
    const struct { std::uint32_t rate; double crossover; double gain; const char* message; } cases[] = {
        {32000, 39.0, -12.5, "bass management requires 44.1 or 48 kHz"},
        {96000, 80.0, 0.0, "bass management requires 44.1 or 48 kHz"},
        {48000, 39.0, -12.5, "crossover must be within 40..120 Hz"},
        {44100, 121.0, 6.5, "crossover must be within 40..120 Hz"},
        {48000, nan, 0.0, "crossover must be within 40..120 Hz"},
        {48000, 40.0, -12.5, "LFE gain must be within -12..+6 dB"},
        {44100, 120.0, 6.5, "LFE gain must be within -12..+6 dB"},
        {48000, 80.0, nan, "LFE gain must be within -12..+6 dB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.crossover << " " << c.gain);
        tq::testing::expect_throw_message<std::invalid_argument>([&] { BassManager b({c.rate, c.crossover, c.gain}); }, c.message);
    }
    // Both ends of each range are accepted: 40 and 120 Hz, −12 and +6 dB.
    EXPECT_NO_THROW(BassManager({44100, 40.0, -12.0}));
    EXPECT_NO_THROW(BassManager({48000, 120.0, 6.0}));
}

TEST(BassManager, RefusesChannelsOfUnequalLength) {
    BassManager bass({48000, 80.0, 0.0});
    // Each of the five channels other than L is shortened by one sample in turn.
    for (int shorter = 0; shorter < 5; ++shorter) {
        SCOPED_TRACE(shorter);
        Channels6 ch = silent_channels(16);
        ch.l.assign(16, 0.5f);
        std::vector<float>* channels[] = {&ch.r, &ch.c, &ch.lfe, &ch.ls, &ch.rs};
        channels[shorter]->resize(15);
        tq::testing::expect_throw_message<std::invalid_argument>([&] { bass.process(ch); }, "bass-management channel length mismatch");
        // The length check must come before any sample is written: L keeps its 0.5 fill.
        EXPECT_EQ(ch.l, std::vector<float>(16, 0.5f));
    }
}

// The two halves of the LR4 crossover sum to an allpass and meet at -6.02 dB.
TEST(BassManager, Lr4CrossoverSumsFlatAndMeetsAtMinus6dB) {
    const double crossovers[] = {40.0, 80.0, 120.0};
    const double rates[] = {44100.0, 48000.0};
    const double probes[] = {10.0, 30.0, 60.0, 100.0, 250.0, 1000.0, 8000.0, 20000.0};
    for (double rate : rates) {
        for (double fc : crossovers) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, crossover " << fc);
            tq::dsp::Lr4 lp = tq::dsp::design_lr4_lowpass(fc, rate);
            tq::dsp::Lr4 hp = tq::dsp::design_lr4_highpass(fc, rate);
            // 2^15 taps, long enough for the lowest crossover's response to die away at either
            // rate.
            const std::size_t length = 1 << 15;
            const auto h_low = impulse_response([&](double x) { return tq::dsp::run_lr4(lp, x); }, length);
            const auto h_high = impulse_response([&](double x) { return tq::dsp::run_lr4(hp, x); }, length);

            // −6.0206 dB is 20·log10(0.5): each LR4 half passes exactly half the amplitude at the
            // crossover.
            EXPECT_NEAR(db(std::abs(response_at(h_low, fc, rate))), -6.0206, 0.01);
            EXPECT_NEAR(db(std::abs(response_at(h_high, fc, rate))), -6.0206, 0.01);
            std::vector<double> sum(length);
            // Adding the impulse responses gives the two filters run in parallel; a magnitude of 1
            // at every probe means the pair sums to an allpass.
            for (std::size_t i = 0; i < length; ++i) sum[i] = h_low[i] + h_high[i];
            for (double f : probes) {
                SCOPED_TRACE(f);
                EXPECT_NEAR(std::abs(response_at(sum, f, rate)), 1.0, 1e-6);
            }
            EXPECT_NEAR(std::abs(response_at(sum, fc, rate)), 1.0, 1e-6);
        }
    }
}

// A tone in one main channel: the channels' high parts plus the LFE divided
// by its gain give back the tone's level at every frequency around the
// crossover, at each crossover, LFE gain and rate. Nothing may turn the low
// half's phase against the high half's (a 120 Hz LFE low-pass after the
// crossover made the halves cancel to -12 dB at 80 Hz).
TEST(BassManager, MainsAndLfeSumFlatAcrossTheCrossover) {
    const double probes[] = {30.0, 40.0, 50.0, 60.0, 70.0, 80.0, 100.0, 120.0, 150.0, 200.0, 250.0};
    for (std::uint32_t rate : {44100u, 48000u}) {
        // Half a second of samples at either rate.
        const std::size_t n = rate / 2;
        for (double crossover : {40.0, 80.0, 120.0}) {
            for (double gain_db : {0.0, -10.0}) {
                for (std::size_t k = 0; k < std::size(probes); ++k) {
                    SCOPED_TRACE(testing::Message() << rate << " Hz, crossover " << crossover << ", gain " << gain_db
                                                    << " dB, tone " << probes[k] << " Hz in main " << k % 5);
                    // A new manager for each case, so no filter state leaks between tones.
                    BassManager bass({rate, crossover, gain_db});
                    Channels6 ch = silent_channels(n);
                    std::vector<float>* mains[] = {&ch.l, &ch.r, &ch.c, &ch.ls, &ch.rs};
                    const auto sine = tq::testing::sine(probes[k], rate, n, 0.5);
                    // k % 5 moves the tone through all five mains across the probes.
                    mains[k % 5]->assign(sine.begin(), sine.end());
                    bass.process(ch);
                    std::vector<double> sum(n);
                    for (std::size_t i = 0; i < n; ++i) {
                        for (const auto* main : mains) sum[i] += (*main)[i];
                        // Dividing by the linear gain undoes it, so the mains plus this term
                        // should give back the input tone.
                        sum[i] += ch.lfe[i] / bass.linear_lfe_gain();
                    }
                    // The fit uses only the second half, after the filters' start-up transient.
                    const double level = tq::testing::fit_tone(sum, n / 2, n, probes[k], rate).amplitude;
                    EXPECT_NEAR(db(level / 0.5), 0.0, 0.1);
                }
            }
        }
    }
}

// DC on L alone: the high part dies away and the LFE settles at the DC level
// times the linear gain; a tone far above the crossover stays in its channel
// and reaches the LFE only through the crossover's skirt. Whatever the LFE
// held is replaced.
TEST(BassManager, DcGoesToTheLfeWithItsGainAndHighTonesStay) {
    const double gains[] = {-12.0, -6.0, 0.0, 3.0, 6.0};
    for (double gain_db : gains) {
        SCOPED_TRACE(gain_db);
        BassManager bass({48000, 80.0, gain_db});
        // For example, −6 dB gives 10^(−0.3), about 0.501.
        const double linear = std::pow(10.0, gain_db / 20.0);
        EXPECT_NEAR(bass.linear_lfe_gain(), linear, 1e-15);
        Channels6 ch = silent_channels(24000);
        ch.l.assign(24000, 0.25f);
        // The LFE is pre-filled with 0.9 so the check below shows it is replaced, not added to.
        ch.lfe.assign(24000, 0.9f);
        bass.process(ch);
        // DC has no high part, so L decays towards zero.
        EXPECT_LT(std::fabs(ch.l.back()), 1e-6f);
        // DC passes the low-pass at unity, so the LFE ends at 0.25 times the gain: about 0.499 at
        // +6 dB.
        EXPECT_NEAR(ch.lfe.back(), 0.25 * linear, 1e-6);
        for (const auto* other : {&ch.r, &ch.c, &ch.ls, &ch.rs}) EXPECT_EQ(rms(*other, 0, 24000), 0.0);
    }

    // DC on all five mains: the LFE takes the sum of the five low parts.
    BassManager all({44100, 120.0, 0.0});
    Channels6 ch = silent_channels(22050);
    for (auto* main : {&ch.l, &ch.r, &ch.c, &ch.ls, &ch.rs}) main->assign(22050, 0.1f);
    all.process(ch);
    // Five mains of 0.1 at 0 dB sum to 0.5.
    EXPECT_NEAR(ch.lfe.back(), 0.5, 1e-6);

    BassManager high({48000, 80.0, 6.0});
    Channels6 tone = silent_channels(24000);
    const auto sine = tq::testing::sine(1000.0, 48000.0, 24000, 0.5);
    tone.ls.assign(sine.begin(), sine.end());
    high.process(tone);
    // The first 4800 samples (0.1 s) are skipped as transient; a 1 kHz tone loses no measurable
    // level in its channel.
    EXPECT_NEAR(db(rms(tone.ls, 4800, 24000) / rms(std::vector<float>(sine.begin(), sine.end()), 4800, 24000)),
                0.0, 0.01);
    // Only the LR4 low-pass's skirt reaches the LFE: 1 / (1 + 12.5^4), -87.8
    // dB, on a -9.0 dBFS tone with 6 dB of gain.
    EXPECT_NEAR(db(rms(tone.lfe, 4800, 24000)), -90.8, 0.3);
}

// A tone at the crossover leaves -6 dB in its channel; a 40 Hz tone reaches
// the LFE, scaled exactly by the gain.
TEST(BassManager, CrossoverToneAndLfeGain) {
    const std::size_t n = 48000;
    const auto at_crossover = tq::testing::sine(80.0, 48000.0, n, 0.5);
    BassManager bass({48000, 80.0, 0.0});
    Channels6 ch = silent_channels(n);
    ch.c.assign(at_crossover.begin(), at_crossover.end());
    bass.process(ch);
    const std::vector<float> input(at_crossover.begin(), at_crossover.end());
    // Skipping the first 0.2 s, the high half leaves 0.5 of the tone's amplitude in C.
    EXPECT_NEAR(db(rms(ch.c, 9600, n) / rms(input, 9600, n)), -6.0206, 0.02);

    const auto low = tq::testing::sine(40.0, 48000.0, n, 0.5);
    double reference = 0.0;
    for (double gain_db : {0.0, -12.0, -3.0, 6.0}) {
        SCOPED_TRACE(gain_db);
        BassManager b({48000, 80.0, gain_db});
        Channels6 t = silent_channels(n);
        t.r.assign(low.begin(), low.end());
        b.process(t);
        const double level = rms(t.lfe, 9600, n);
        // 0 dB comes first in the loop, so reference is set before any other gain is compared with
        // it.
        if (gain_db == 0.0) {
            reference = level;
            // LR4 low-pass at half the crossover: 1 / (1 + (1/2)^4).
            EXPECT_NEAR(db(level / rms(std::vector<float>(low.begin(), low.end()), 9600, n)),
                        db(1.0 / (1.0 + 1.0 / 16.0)), 0.05);
        } else {
            // Only the gain differs between runs, so the ratio must be its linear value: for
            // example, about 0.251 at −12 dB.
            EXPECT_NEAR(level / reference, std::pow(10.0, gain_db / 20.0), 1e-5);
        }
    }
}

// Filter states carry across calls: blocks give the samples of one block.
TEST(BassManager, BlockSplitMatchesOneBlock) {
    const std::size_t n = 10000;
    Channels6 whole = silent_channels(n);
    std::uint64_t seed = 100;
    for (auto* main : {&whole.l, &whole.r, &whole.c, &whole.ls, &whole.rs}) {
        const auto noise = tq::testing::pink_noise(n, 0.8, seed++);
        main->assign(noise.begin(), noise.end());
    }
    // Copied before processing, because process rewrites the channels in place.
    Channels6 input = whole;
    BassManager one({44100, 63.0, -4.5});
    one.process(whole);

    BassManager split({44100, 63.0, -4.5});
    // The sizes include empty blocks and lengths that do not divide n; they repeat through k
    // modulo the count.
    const std::size_t sizes[] = {0, 1, 999, 4096, 17, 0, 2500};
    std::size_t pos = 0;
    std::size_t k = 0;
    Channels6 joined;
    while (pos < n) {
        // The minimum trims the last block to the samples that are left.
        const std::size_t size = std::min(sizes[k++ % std::size(sizes)], n - pos);
        Channels6 block;
        const auto cut = [&](const std::vector<float>& v) {
            return std::vector<float>(v.begin() + pos, v.begin() + pos + size);
        };
        block.l = cut(input.l);
        block.r = cut(input.r);
        block.c = cut(input.c);
        block.lfe = cut(input.lfe);
        block.ls = cut(input.ls);
        block.rs = cut(input.rs);
        split.process(block);
        joined.l.insert(joined.l.end(), block.l.begin(), block.l.end());
        joined.r.insert(joined.r.end(), block.r.begin(), block.r.end());
        joined.c.insert(joined.c.end(), block.c.begin(), block.c.end());
        joined.lfe.insert(joined.lfe.end(), block.lfe.begin(), block.lfe.end());
        joined.ls.insert(joined.ls.end(), block.ls.begin(), block.ls.end());
        joined.rs.insert(joined.rs.end(), block.rs.begin(), block.rs.end());
        pos += size;
    }
    // Bit equality: splitting must change neither the filter state nor the rounding of any sample.
    EXPECT_TRUE(same_bits(joined.l, whole.l));
    EXPECT_TRUE(same_bits(joined.r, whole.r));
    EXPECT_TRUE(same_bits(joined.c, whole.c));
    EXPECT_TRUE(same_bits(joined.lfe, whole.lfe));
    EXPECT_TRUE(same_bits(joined.ls, whole.ls));
    EXPECT_TRUE(same_bits(joined.rs, whole.rs));
}

}  // namespace
