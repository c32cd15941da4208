#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "ac3/preprocess/fir_design.h"
#include "ac3/preprocess/halfband_decimator.h"
#include "ac3/preprocess/polyphase_resampler.h"
#include "ac3/preprocess/resample_to_48k.h"
#include "ac3/preprocess/tests/resampler_spur_measure.h"
#include "numeric/det_math.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using tq::ac3::PcmAudio;

PcmAudio noise_audio(std::uint32_t rate, std::uint32_t channels, std::size_t frames, std::uint64_t seed) {
    PcmAudio audio;
    audio.sample_rate = rate;
    audio.channels = channels;
    audio.layout = channels == 6 ? 3 : channels;
    tq::testing::TestRandom random(seed);
    audio.samples.resize(frames * channels);
    for (float& x : audio.samples) x = static_cast<float>(0.9 * random.next_uniform());
    return audio;
}

struct CollectSink {
    std::vector<float> samples;
    std::uint32_t channels;
    void push(const float* frame) { samples.insert(samples.end(), frame, frame + channels); }
};

// Feeds a stage `chunk` frames at a time (appending them all, then one
// non-final process), then flushes it.
template <class Stage, class Sink>
void stream_through(Stage& stage, const std::vector<float>& in, std::uint32_t channels, std::size_t chunk, Sink& sink) {
    const std::size_t frames = in.size() / channels;
    for (std::size_t start = 0; start < frames; start += chunk) {
        const std::size_t end = std::min(frames, start + chunk);
        for (std::size_t i = start; i < end; ++i) stage.history.append(in.data() + i * channels);
        stage.process(false, sink);
    }
    tq::ac3::flush_stage(stage, sink);
}

std::vector<float> stream_to_48k(const PcmAudio& audio, std::size_t chunk) {
    CollectSink sink{{}, audio.channels};
    if (audio.sample_rate == 48000) {
        return audio.samples;  // no stage: the frames go straight on
    } else if (audio.sample_rate == 192000) {
        tq::ac3::HalfbandDecimator first(audio.channels);
        tq::ac3::PolyphaseResampler second(96000, audio.channels);
        tq::ac3::StageFeed<tq::ac3::PolyphaseResampler, CollectSink> feed{second, sink};
        stream_through(first, audio.samples, audio.channels, chunk, feed);
        tq::ac3::flush_stage(second, sink);
    } else {
        tq::ac3::PolyphaseResampler stage(audio.sample_rate, audio.channels);
        stream_through(stage, audio.samples, audio.channels, chunk, sink);
    }
    return sink.samples;
}

PcmAudio mono_audio(std::uint32_t rate, const std::vector<double>& samples) {
    PcmAudio in;
    in.sample_rate = rate;
    in.channels = 1;
    in.layout = 1;
    for (double x : samples) in.samples.push_back(static_cast<float>(x));
    return in;
}

PcmAudio tone_audio(std::uint32_t rate, double tone_hz, std::size_t frames, double amplitude = 0.5) {
    return mono_audio(rate, tq::testing::sine(tone_hz, rate, frames, amplitude));
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(FirDesign, HalfbandShapeAndOddTapRule) {
    const std::vector<double> h = tq::ac3::design_halfband_fir(31, 11.0);
    ASSERT_EQ(h.size(), 31u);
    EXPECT_NEAR(h[15], 0.5, 0.01);
    double sum = 0.0;
    for (std::size_t k = 0; k < h.size(); ++k) {
        sum += h[k];
        EXPECT_NEAR(h[k], h[30 - k], 1e-15) << k;  // linear phase
        if (k != 15 && (k % 2) == 1) {
            EXPECT_EQ(h[k], 0.0) << k;
        } else {
            EXPECT_NE(h[k], 0.0) << k;
        }
    }
    EXPECT_NEAR(sum, 1.0, 1e-15);
    tq::testing::expect_throw_message<std::runtime_error>([] { tq::ac3::design_halfband_fir(30, 11.0); },
                                                         "FIR tap count must be odd");
}

TEST(FirDesign, PolyphaseBankHasUnitGainPerPhase) {
    struct Case {
        std::uint32_t rate;
        std::size_t taps;
    };
    for (const Case& c : {Case{44100, 47}, Case{88200, 95}, Case{96000, 127}, Case{176400, 189}}) {
        const auto phases = tq::ac3::design_polyphase_bank(c.rate, 48000);
        EXPECT_EQ(phases.size(), tq::ac3::rational_ratio(c.rate, 48000).up);
        for (const auto& phase : phases) {
            ASSERT_EQ(phase.size(), c.taps);
            double sum = 0.0;
            for (double tap : phase) sum += tap;
            EXPECT_NEAR(sum, 1.0, 1e-14);
        }
    }
}

// Every output frame up to the first at or after the last input frame:
// ceil((n - 1) * L / M) + 1 (192 kHz: twice by 2), none of none.
TEST(ResampleTo48k, FrameCountsPerRate) {
    struct Case {
        std::uint32_t rate;
        std::size_t in;
        std::uint64_t out;
    };
    const Case cases[] = {{48000, 10, 10},    {96000, 5, 3},     {96000, 4, 3},      {96000, 1, 1},
                          {192000, 7, 3},     {192000, 4, 2},    {192000, 5, 2},     {192000, 1, 1},
                          {44100, 147, 160},  {44100, 148, 161}, {44100, 2, 3},      {44100, 1, 1},
                          {44100, 0, 0},      {88200, 147, 81},  {88200, 148, 81},   {88200, 1000, 545},
                          {176400, 147, 41},  {176400, 148, 41}, {176400, 3, 2},     {96000, 0, 0},
                          {192000, 0, 0}};
    for (const Case& c : cases) {
        const PcmAudio out = tq::ac3::resample_to_48k(noise_audio(c.rate, 2, c.in, 1));
        EXPECT_EQ(out.frame_count(), c.out) << c.rate << " Hz, " << c.in << " frames";
        EXPECT_EQ(out.sample_rate, 48000u);
        EXPECT_EQ(out.channels, 2u);
        EXPECT_EQ(tq::ac3::frames_at_48k(c.rate, c.in), c.out);
    }
}

double energy_db(const std::vector<float>& samples) {
    double sum = 0.0;
    for (float x : samples) sum += static_cast<double>(x) * static_cast<double>(x);
    return 10.0 * std::log10(std::max(sum, 1e-30));
}

// An impulse in the input's last frame, lengths 1 to 3 past a multiple of 4
// (and a multiple itself), at every rate, whole buffer and streaming: its
// energy at 48 kHz against the same impulse 1176 frames earlier (the same
// phase against both decimations and the 147-frame polyphase cycle), where
// the filter lies wholly inside the signal. Only the outputs past the last
// are missing: measured -0.25 to +0.61 dB (192 kHz, where the first stage's
// cut tail meets the second filter). When the counts were rounded down
// (floor(n * L / M)), 96 and 192 kHz lost the impulse entirely at lengths 1
// and 3 past a multiple of 4 (-320 dB and below), 192 kHz 24 dB of it at 2
// past, 88.2 and 176.4 kHz 3 to 22 dB, 44.1 kHz up to 9 dB.
TEST(ResampleTo48k, TheLastInputFrameComesOut) {
    for (std::uint32_t rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
        for (std::size_t past : {0u, 1u, 2u, 3u}) {
            const std::size_t frames = 4 * 1000 + past;
            double level_db[2] = {};
            for (int earlier = 0; earlier < 2; ++earlier) {
                std::vector<double> impulse(frames, 0.0);
                impulse[frames - 1 - 1176 * earlier] = 0.5;
                const PcmAudio in = mono_audio(rate, impulse);
                const std::vector<float> whole = tq::ac3::resample_to_48k(in).samples;
                EXPECT_TRUE(same_bits(stream_to_48k(in, 64), whole)) << rate << " Hz, " << frames << " frames";
                level_db[earlier] = energy_db(whole);
            }
            EXPECT_NEAR(level_db[0], level_db[1], 1.0) << rate << " Hz, " << frames << " frames";
        }
    }
}

TEST(ResampleTo48k, At48kTheSamplesPassUnchanged) {
    const PcmAudio in = noise_audio(48000, 6, 300, 2);
    PcmAudio copy = in;
    const float* data = copy.samples.data();
    const PcmAudio out = tq::ac3::resample_to_48k(std::move(copy));
    EXPECT_TRUE(same_bits(out.samples, in.samples));
    EXPECT_EQ(out.samples.data(), data);  // handed on, not copied
    EXPECT_EQ(out.layout, 3u);
}

TEST(ResampleTo48k, OtherRatesAreRefused) {
    for (std::uint32_t rate : {22050u, 32000u, 0u}) {
        tq::testing::expect_throw_message<std::runtime_error>(
            [&] { tq::ac3::resample_to_48k(noise_audio(rate, 2, 10, 3)); },
            "Supported input rates: 44.1/48/88.2/96/176.4/192 kHz");
    }
}

TEST(PolyphaseResampler, FirstOutputMeetsZerosBeforeTheSignal) {
    const PcmAudio in = noise_audio(44100, 1, 40, 4);
    const PcmAudio out = tq::ac3::resample_polyphase(in, 48000);
    const auto phases = tq::ac3::design_polyphase_bank(44100, 48000);
    double expected = 0.0;
    for (int k = 23; k < 47; ++k) expected += static_cast<double>(in.samples[k - 23]) * phases[0][k];
    EXPECT_EQ(out.samples[0], static_cast<float>(expected));
}

TEST(ResampleTo48k, ConstantInputKeepsItsLevelAwayFromTheEnds) {
    for (std::uint32_t rate : {96000u, 192000u, 44100u, 88200u, 176400u}) {
        PcmAudio in;
        in.sample_rate = rate;
        in.channels = 1;
        in.layout = 1;
        in.samples.assign(2000, 0.5f);
        const PcmAudio out = tq::ac3::resample_to_48k(in);
        const std::size_t n = out.samples.size();
        EXPECT_LT(out.samples[0], 0.5f) << rate;
        EXPECT_NE(out.samples[n - 1], 0.5f) << rate;  // half the filter meets zeros
        for (std::size_t t = 40; t + 40 < n; ++t) ASSERT_FLOAT_EQ(out.samples[t], 0.5f) << rate << " frame " << t;
    }
}

TEST(StreamingResampler, AnyChunkingGivesTheWholeBufferSamples) {
    for (std::uint32_t rate : {96000u, 192000u, 44100u, 88200u, 176400u}) {
        for (std::uint32_t channels : {1u, 6u}) {
            for (std::size_t frames : {0u, 1u, 5u, 40u, 3001u}) {
                const PcmAudio in = noise_audio(rate, channels, frames, rate + frames);
                const std::vector<float> whole = tq::ac3::resample_to_48k(in).samples;
                for (std::size_t chunk : {1u, 7u, 64u, 4096u}) {
                    EXPECT_TRUE(same_bits(stream_to_48k(in, chunk), whole))
                        << rate << " Hz, " << channels << " ch, " << frames << " frames, chunk " << chunk;
                }
            }
        }
    }
}

// The history holds the filter's span and a few frames more (47 taps from
// 44.1 kHz, 189 from 176.4 kHz; at most 49 and 194 frames measured),
// however long the input.
TEST(StreamingResampler, HistoryStaysShort) {
    struct Case {
        std::uint32_t rate;
        std::uint64_t frames_held;
        std::size_t capacity;
    };
    for (const Case& c : {Case{44100, 60, 2 * 1024}, Case{176400, 200, 2 * 1024}}) {
        const PcmAudio in = noise_audio(c.rate, 2, 50000, 9);
        tq::ac3::PolyphaseResampler stage(c.rate, 2);
        CollectSink sink{{}, 2};
        std::uint64_t most = 0;
        for (std::size_t i = 0; i < 50000; ++i) {
            tq::ac3::push_frame(stage, in.samples.data() + 2 * i, sink);
            most = std::max(most, stage.history.frames_held());
        }
        EXPECT_LE(most, c.frames_held) << c.rate;
        EXPECT_LE(stage.history.samples.capacity(), c.capacity) << c.rate;
    }
}

// A 1 kHz tone at each input rate comes out as the 1 kHz tone at 48 kHz.
// Error measured away from the ends (dB below the tone): 44.1 kHz -111.4,
// 48 kHz -153.8 (float rounding only), 88.2 kHz -121.7 (-94.9 with 47
// Blackman taps), 96 kHz -116.6 (-132.5 with the 63-tap half-band filter),
// 176.4 kHz -123.2 (-120.3 with 181 taps, -86.5 with 47), 192 kHz -117.5 (-126.9); locked about 6 dB above. (The Kaiser
// filters' passband ripple sets the 88.2, 96, 176.4 and 192 kHz figures.) (The polyphase figures are the filter's own gain and image errors at
// 1 kHz; at 44.1 kHz the window fixed to the tap grid measured -134 here, but
// folded tones near the top of the band back at -34 to -60 dB.)
TEST(ResampleTo48k, ToneMatchesTheAnalytic48kTone) {
    struct Case {
        std::uint32_t rate;
        double floor_db;
    };
    for (const Case& c : {Case{44100, -105}, Case{48000, -148}, Case{88200, -115}, Case{96000, -110},
                          Case{176400, -117}, Case{192000, -111}}) {
        const std::uint32_t rate = c.rate;
        const std::size_t frames = rate / 10;
        PcmAudio in;
        in.sample_rate = rate;
        in.channels = 1;
        in.layout = 1;
        for (std::size_t i = 0; i < frames; ++i)
            in.samples.push_back(static_cast<float>(0.5 * tq::dm::sin(2.0 * tq::dm::kPi * 1000.0 * i / rate)));
        const PcmAudio out = tq::ac3::resample_to_48k(in);
        double signal = 0.0;
        double error = 0.0;
        for (std::size_t t = 100; t + 100 < out.samples.size(); ++t) {
            const double expected = 0.5 * tq::dm::sin(2.0 * tq::dm::kPi * 1000.0 * t / 48000.0);
            signal += expected * expected;
            error += (out.samples[t] - expected) * (out.samples[t] - expected);
        }
        const double error_db = 10.0 * std::log10(error / signal);
        EXPECT_LT(error_db, c.floor_db) << rate;
        RecordProperty("error_db_" + std::to_string(rate), std::to_string(error_db));
    }
}

// Output frames measured: 4 Welch windows, well clear of both ends.
constexpr std::size_t kToneSkip = 1024;
constexpr std::size_t kToneFrames = 5 * 4096;

tq::ac3::testing::ToneResidual tone_at_48k(const std::vector<float>& out, double tone_hz) {
    return tq::ac3::testing::tone_residual(std::vector<double>(out.begin(), out.end()), kToneSkip, kToneFrames,
                                           48000.0, tone_hz);
}

// A tone at -6 dBFS near the top of the band, through the whole-buffer
// function and the streaming stage: the strongest component besides the tone
// (7 Welch bins, dB relative to the tone), searched from 0 Hz to `top_hz`.
// With the window fixed to the tap grid (each phase windowed about tap 23
// instead of about its own centre) the phases differed and folded the tone
// back: 44.1 kHz input 19/20/21 kHz tones -59.9/-42.7/-34.2 dB (at 15.1,
// 16.1, 17.1 kHz), 88.2 kHz -61.3/-50.5/-43.4 (11.2, 12.2, 13.2 kHz),
// 176.4 kHz -44.7/-41.7/-39.1 (3.4, 4.4, 11.4 kHz). With the window centred
// on each phase: 44.1 kHz -102.5/-98.6 (up to 24 kHz) and -134.5 (up to
// 20 kHz), 88.2 kHz -130.9/-120.3/-117.9 with 47 Blackman taps,
// -132.8/-125.2/-128.0 with 95 Kaiser-windowed ones, 176.4 kHz
// -128.3/-125.1/-126.2 with 47 taps, -135.7/-137.3/-131.8 with 181,
// -140.1/-134.8/-134.1 with 189.
// A 21 kHz tone at 44.1 kHz also leaves its mirror at 23.1 kHz (44.1 - 21)
// at -50.4 dB: that image lies in the filter's transition band above its
// 20.7 kHz cut-off, whatever the window, so that case is searched up to
// 20 kHz only.
// Each floor sits 5 to 11 dB under the figure measured, so that a window
// continued before its start (the Blackman formula evaluated at the negative
// positions of tap 0) fails: it gave 44.1 kHz 21 kHz -99.5 (and 88.2 kHz
// with 47 Blackman taps -111.6/-103.9/-105.4). The 44.1 kHz 19 and 20 kHz tones' strongest
// components are their images in the transition band (22.9, 23.9 kHz), the
// same with either window.
TEST(PolyphaseResampler, ToneNearTheTopOfTheBandLeavesNoSpur) {
    struct Case {
        std::uint32_t rate;
        double tone_hz;
        double top_hz;
        double floor_db;
    };
    const Case cases[] = {{44100, 19000, 24000, -95},   {44100, 20000, 24000, -95},   {44100, 21000, 20000, -125},
                          {88200, 19000, 24000, -122},  {88200, 20000, 24000, -115},  {88200, 21000, 24000, -118},
                          {176400, 19000, 24000, -125}, {176400, 20000, 24000, -125}, {176400, 21000, 24000, -125}};
    for (const Case& c : cases) {
        const PcmAudio in = tone_audio(c.rate, c.tone_hz, (2 * kToneSkip + kToneFrames) * c.rate / 48000);
        const std::vector<float> whole = tq::ac3::resample_to_48k(in).samples;
        const std::vector<float> streamed = stream_to_48k(in, 1000);
        for (const std::vector<float>* out : {&whole, &streamed}) {
            const auto spur = tq::ac3::testing::strongest_spur(tone_at_48k(*out, c.tone_hz), 0, c.top_hz);
            EXPECT_LT(spur.db, c.floor_db) << c.rate << " Hz input, " << c.tone_hz << " Hz tone, "
                                      << (out == &whole ? "whole buffer" : "streaming") << ": spur at "
                                      << spur.hz << " Hz";
            if (out == &whole)
                RecordProperty(std::to_string(c.rate) + " " + std::to_string(c.tone_hz) + " Hz",
                               std::to_string(spur.db) + " dB at " + std::to_string(spur.hz) + " Hz");
        }
    }
}

// Ultrasonic input (tones at -20 dBFS from 24.5 to 40 kHz, noise above
// 24 kHz at -30 dBFS RMS), through the whole-buffer function and the
// streaming stages, against a 1 kHz tone at -20 dBFS converted the same way:
// what lands in the 48 kHz band (0 to 24 kHz; a tone's strongest component,
// the noise's summed power, dB). A tone at f folds to 48 kHz - f.
// Tones 24.5/25/28/30/35/40 kHz, then noise:
// - 96 kHz with the 63-tap Blackman half-band filter (-6 dB at 24 kHz):
//   -8.7/-12.2/-64.6/-76.0/-87.2/-101.7, noise -28.7; 192 kHz with two of
//   them the same tones within 0.1 dB, noise -33.6.
// - 96 kHz with 127 Kaiser-windowed taps (beta 10.5, cut-off 21.4 kHz):
//   -109.8/-111.4/-112.8/-117.2/-127.6/-126.6, noise -124.1; 192 kHz, the
//   31-tap half-band stage first: -109.8/-111.4/-112.7/-117.2/-127.9/-128.1,
//   noise -126.6.
// - 176.4 kHz with 181 taps (the same cut-off and window): -79.7 (their
//   transition reached 24.5 kHz)/-124.5/-111.7/-113.1/-137.1/-125.2, noise
//   -87.7 (above 25 kHz: -127.3); with 189: -95.1/-105.1/-111.2/-148.9/
//   -119.2/-131.3, noise -93.3.
// - 88.2 kHz with 47 Blackman taps (cut-off 22.56 kHz): -17.1/-21.6/-76.7/
//   -75.9/-100.9/-93.1, noise -36.3; with 95 Kaiser-windowed taps (the
//   176.4 kHz filter at half the rate): the same tones within 0.1 dB but
//   30 kHz -129.0, noise -88.4 (the noise crowds closer to 24 kHz at the
//   lower rate).
// Locked about 10 dB above the figures, the noise from 88.2 kHz at -80 dB.
TEST(PolyphaseResampler, UltrasonicInputFoldsNothingIntoTheBand) {
    struct Case {
        std::uint32_t rate;
        double floor_db[std::size(tq::ac3::testing::kUltrasonicInputs)];
    };
    const Case cases[] = {{96000, {-100, -100, -100, -100, -100, -100, -100}},
                          {192000, {-100, -100, -100, -100, -100, -100, -100}},
                          {176400, {-85, -95, -100, -100, -105, -105, -83}},
                          {88200, {-85, -95, -100, -100, -105, -105, -80}}};
    for (const Case& c : cases) {
        const std::uint32_t rate = c.rate;
        const std::size_t frames = (2 * kToneSkip + kToneFrames) * rate / 48000;
        const std::vector<float> reference = tq::ac3::resample_to_48k(tone_audio(rate, 1000, frames, 0.1)).samples;
        const std::vector<double> reference_48k(reference.begin(), reference.end());
        for (std::size_t i = 0; i < std::size(tq::ac3::testing::kUltrasonicInputs); ++i) {
            const auto& input = tq::ac3::testing::kUltrasonicInputs[i];
            const PcmAudio in = mono_audio(rate, tq::ac3::testing::ultrasonic_signal(input, rate, frames));
            const std::vector<float> whole = tq::ac3::resample_to_48k(in).samples;
            const std::vector<float> streamed = stream_to_48k(in, 1000);
            for (const std::vector<float>* out : {&whole, &streamed}) {
                const auto spectrum = tq::ac3::testing::spectrum_against_tone(
                    std::vector<double>(out->begin(), out->end()), reference_48k, kToneSkip, kToneFrames, 48000.0,
                    1000.0);
                const double leak = tq::ac3::testing::ultrasonic_leak_db(input, spectrum, 24000);
                EXPECT_LT(leak, c.floor_db[i])
                    << rate << " Hz, " << input.name << ", " << (out == &whole ? "whole buffer" : "streaming");
                if (out == &whole) RecordProperty(std::to_string(rate) + " " + input.name, std::to_string(leak));
            }
        }
    }
}

// The passband of each conversion, from the level of a -6 dBFS tone (dB).
// From 44.1 kHz the cut-off sits at 20.7 kHz (0.47 of the rate, -6 dB
// there) and 47 taps make a transition about 5.5 / 47 of the input rate
// wide (5.2 kHz), hence the droop at 20 kHz. Centring the window on each
// phase moved these figures by less than 0.01 dB (20 kHz: -2.038 dB
// before). From 88.2 and 176.4 kHz, 95 and 189 taps with the cut-off at
// 21.4 kHz (one filter) take 0.64 dB off 20 kHz (before: 47 Blackman taps
// from 88.2 kHz, cut-off 22.56 kHz, 0.658 dB; 181 from 176.4 kHz,
// 0.730 dB; 47 there took 2.378 dB off 20 kHz, 0.910 off 18 kHz). From 96 kHz (and 192 kHz, whose half-band stage is flat to
// 24 kHz), 127 taps with the same cut-off and window take 0.29 dB off 20 kHz
// (the 63-tap half-band filter took 0.005 dB, with a transition so wide that
// a 28 kHz tone folded onto 20 kHz only 64.6 dB down).
TEST(PolyphaseResampler, PassbandResponse) {
    struct Case {
        std::uint32_t rate;
        double tone_hz;
        double gain_db;
    };
    const Case cases[] = {
        {44100, 1000, 0.0},  {44100, 10000, -0.0001},  {44100, 15000, 0.0006},   {44100, 18000, -0.0013},
        {44100, 19000, -0.1863}, {44100, 20000, -2.0469},  {88200, 1000, 0.0},       {88200, 10000, 0.0},
        {88200, 15000, 0.0},     {88200, 18000, 0.0},      {88200, 19000, -0.0304},  {88200, 20000, -0.6413},
        {176400, 1000, 0.0},     {176400, 10000, 0.0},     {176400, 15000, 0.0},     {176400, 18000, 0.0},
        {176400, 19000, -0.0304}, {176400, 20000, -0.6413}, {96000, 1000, 0.0},     {96000, 10000, 0.0},
        {96000, 15000, 0.0},      {96000, 18000, 0.0001},   {96000, 19000, -0.0010}, {96000, 20000, -0.2934},
        {192000, 1000, 0.0},      {192000, 10000, 0.0},     {192000, 15000, 0.0},    {192000, 18000, 0.0001},
        {192000, 19000, -0.0010}, {192000, 20000, -0.2934}};
    for (const Case& c : cases) {
        const PcmAudio in = tone_audio(c.rate, c.tone_hz, (2 * kToneSkip + kToneFrames) * c.rate / 48000);
        const std::vector<float> out = tq::ac3::resample_to_48k(in).samples;
        const double amplitude = tq::testing::fit_tone(std::vector<double>(out.begin(), out.end()), kToneSkip,
                                                       kToneSkip + kToneFrames, c.tone_hz, 48000.0)
                                         .amplitude;
        EXPECT_NEAR(20.0 * std::log10(amplitude / 0.5), c.gain_db, 0.002) << c.rate << " Hz input, " << c.tone_hz << " Hz";
    }
}

}  // namespace
