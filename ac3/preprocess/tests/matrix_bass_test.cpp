/*
 * Unit tests for the matrix decode, the 7.1 fold, bass management and the whole preprocessing
 * chain, built on small synthetic-PCM helpers. Each test fills an interleaved buffer with tones or
 * constants, runs one step or preprocess_audio, and checks levels over a settled stretch, exact
 * samples, or the exact text of the error thrown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ac3/preprocess/bass_chain.h"
#include "ac3/preprocess/matrix_decode.h"
#include "ac3/preprocess/preprocess_audio.h"
#include "ac3/preprocess/rear_fold.h"
#include "numeric/det_math.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using tq::ac3::PcmAudio;
using tq::ac3::PreprocessOptions;
using tq::testing::expect_throw_message;

// Sample i of a sine at `frequency` with peak `amplitude`, from the deterministic sin. Sample 0 is
// always 0.
double tone(double frequency, std::uint32_t rate, std::size_t i, double amplitude) {
    return amplitude * tq::dm::sin(2.0 * tq::dm::kPi * frequency * static_cast<double>(i) / rate);
}

// A 440 Hz tone at 0.5 on the left, with the right set to right_sign times it: +1 gives identical
// channels and -1 gives opposite ones.
PcmAudio stereo(std::uint32_t rate, std::size_t frames, double right_sign) {
    PcmAudio audio;
    audio.sample_rate = rate;
    audio.channels = 2;
    audio.layout = 2;
    for (std::size_t i = 0; i < frames; ++i) {
        const float x = static_cast<float>(tone(440.0, rate, i, 0.5));
        audio.samples.push_back(x);
        audio.samples.push_back(static_cast<float>(right_sign) * x);
    }
    return audio;
}

// A silent 5.1 buffer with layout 3; the tests write tones into the channels they need.
PcmAudio surround51(std::size_t frames, std::uint32_t rate = 48000) {
    PcmAudio audio;
    audio.sample_rate = rate;
    audio.channels = 6;
    audio.layout = 3;
    audio.samples.assign(frames * 6, 0.0f);
    return audio;
}

// Interleaved index: frame times channel count plus channel.
float sample(const PcmAudio& a, std::size_t frame, int channel) { return a.samples[frame * a.channels + channel]; }

// RMS over frames [begin, end), which needs end > begin. Most tests measure from the middle on,
// after filters and steering have settled.
double rms(const PcmAudio& a, int channel, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(sample(a, i, channel)) * sample(a, i, channel);
    return std::sqrt(sum / static_cast<double>(end - begin));
}

// In-phase stereo must steer fully to the centre and not at all to the surround, with no rear
// delay at 0 ms.
TEST(MatrixDecode, IdenticalChannelsSteerToTheCentre) {
    tq::ac3::MatrixSteeringStats stats;
    const PcmAudio in = stereo(48000, 48000, 1.0);
    const PcmAudio out = tq::ac3::matrix_decode_to_5_1(in, &stats, 0.0);
    ASSERT_EQ(out.channels, 6u);
    EXPECT_EQ(out.layout, 3u);
    EXPECT_EQ(out.frame_count(), 48000u);
    EXPECT_GT(stats.max_centre_steer, 0.99);
    EXPECT_EQ(stats.max_surround_steer, 0.0);
    EXPECT_EQ(stats.rear_delay_ms, 0.0);
    // After the attack: C carries sqrt 2 times the input, L', R', S vanish.
    const double in_rms = rms(in, 0, 24000, 48000);
    // A 0.5 sine has an RMS near 0.354, so the centre should reach about 0.5.
    EXPECT_NEAR(rms(out, 2, 24000, 48000), std::sqrt(2.0) * in_rms, 1e-3);
    EXPECT_LT(rms(out, 0, 24000, 48000), 1e-3);
    EXPECT_LT(rms(out, 1, 24000, 48000), 1e-3);
    // Exact zeros over the whole buffer, including the attack: no surround or LFE ever appears for
    // in-phase input.
    EXPECT_EQ(rms(out, 4, 0, 48000), 0.0);
    EXPECT_EQ(rms(out, 3, 0, 48000), 0.0);
}

// Opposite-phase stereo must steer to the surrounds and never to the centre.
TEST(MatrixDecode, OppositeChannelsSteerToTheSurrounds) {
    tq::ac3::MatrixSteeringStats stats;
    const PcmAudio in = stereo(48000, 48000, -1.0);
    const PcmAudio out = tq::ac3::matrix_decode_to_5_1(in, &stats, 0.0);
    EXPECT_GT(stats.max_surround_steer, 0.99);
    EXPECT_EQ(stats.max_centre_steer, 0.0);
    const double in_rms = rms(in, 0, 24000, 48000);
    EXPECT_EQ(rms(out, 2, 0, 48000), 0.0);
    EXPECT_NEAR(rms(out, 4, 24000, 48000), in_rms, 1e-3);
    // The two surrounds carry the same signal, sample for sample.
    for (std::size_t i = 0; i < 48000; ++i) ASSERT_EQ(sample(out, i, 4), sample(out, i, 5));
}

// A 40 ms delay at 48 kHz is 1920 frames. The output grows from 4800 to 6720 frames, the surrounds
// move later by that much, and the front channels stay in place with a silent tail.
TEST(MatrixDecode, RearDelayShiftsTheSurroundAndAddsFrames) {
    const PcmAudio in = stereo(48000, 4800, -1.0);
    const PcmAudio direct = tq::ac3::matrix_decode_to_5_1(in, nullptr, 0.0);
    const PcmAudio delayed = tq::ac3::matrix_decode_to_5_1(in, nullptr, 40.0);
    ASSERT_EQ(delayed.frame_count(), 4800u + 1920u);
    for (std::size_t i = 0; i < 4800; ++i) {
        ASSERT_EQ(sample(delayed, i + 1920, 4), sample(direct, i, 4));
        ASSERT_EQ(sample(delayed, i, 0), sample(direct, i, 0));
    }
    for (std::size_t i = 4800; i < 6720; ++i)
        for (int c : {0, 1, 2, 3}) ASSERT_EQ(sample(delayed, i, c), 0.0f);
    for (std::size_t i = 0; i < 1920; ++i) ASSERT_EQ(sample(delayed, i, 4), 0.0f);
    // The delay in frames is rate times ms over 1000: 44100 at 20 ms gives 882, and 96000 at 40 ms
    // gives 3840.
    EXPECT_EQ(tq::ac3::rear_delay_frames(44100, 20.0), 882u);
    EXPECT_EQ(tq::ac3::rear_delay_frames(96000, 40.0), 3840u);
}

TEST(MatrixDecode, RefusesBadInput) {
    // Just above 40, negative, infinite and NaN delays all get the same range message.
    for (double delay : {40.0001, -0.5, std::numeric_limits<double>::infinity(), std::nan("")}) {
        expect_throw_message<std::runtime_error>(
            [&] { tq::ac3::matrix_decode_to_5_1(stereo(48000, 10, 1.0), nullptr, delay); },
            "matrix rear delay must be within 0..40 ms");
    }
    // Two channels with a layout other than 2 are refused as non-canonical stereo.
    PcmAudio mono = stereo(48000, 10, 1.0);
    mono.layout = 1;
    expect_throw_message<std::runtime_error>([&] { tq::ac3::matrix_decode_to_5_1(mono, nullptr, 20.0); },
                                             "matrix decode requires canonical 2-channel stereo input");
    PcmAudio no_rate = stereo(48000, 10, 1.0);
    no_rate.sample_rate = 0;
    expect_throw_message<std::runtime_error>([&] { tq::ac3::matrix_decode_to_5_1(no_rate, nullptr, 20.0); },
                                             "matrix decode requires a valid sample rate");
}

// Full-scale in-phase input would put about 1.414 in the centre, so the output peak must come back
// to 1 within 1e-6.
TEST(MatrixDecode, PeakAboveFullScaleIsNormalised) {
    PcmAudio in;
    in.sample_rate = 48000;
    in.channels = 2;
    in.layout = 2;
    for (std::size_t i = 0; i < 9600; ++i) {
        const float x = static_cast<float>(tone(100.0, 48000, i, 1.0));
        in.samples.push_back(x);
        in.samples.push_back(x);
    }
    const PcmAudio out = tq::ac3::matrix_decode_to_5_1(in, nullptr, 20.0);
    float peak = 0.0f;
    for (float x : out.samples) peak = std::max(peak, std::fabs(x));
    EXPECT_NEAR(peak, 1.0f, 1e-6f);
}

// Channels 0 to 3 get 0.25, 0.5, 0.75 and 1.0, and the back and side channels get full scale, so
// the fold overshoots.
PcmAudio full_scale_71(std::size_t frames) {
    PcmAudio audio;
    audio.sample_rate = 48000;
    audio.channels = 8;
    audio.layout = 4;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < 8; ++c) audio.samples.push_back(c >= 4 ? 1.0f : 0.25f * static_cast<float>(c + 1));
    return audio;
}

// Default options: the guard is on and the fold gain is about 0.7071, checked below through 1 +
// sqrt 0.5.
TEST(RearFold, FoldsSideAndBackWithTheGuard) {
    PreprocessOptions options;
    const PcmAudio guarded = tq::ac3::fold_7_1_to_5_1(full_scale_71(4), options);
    options.peak_guard = 0;
    const PcmAudio unguarded = tq::ac3::fold_7_1_to_5_1(full_scale_71(4), options);
    ASSERT_EQ(guarded.channels, 6u);
    EXPECT_EQ(guarded.layout, 3u);
    EXPECT_EQ(guarded.frame_count(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // The front and LFE channels are copied bit for bit, guarded or not.
        for (int c = 0; c < 4; ++c) EXPECT_EQ(sample(guarded, i, c), 0.25f * static_cast<float>(c + 1));
        EXPECT_NEAR(sample(unguarded, i, 4), 1.0 + std::sqrt(0.5), 1e-6);
        EXPECT_NEAR(sample(unguarded, i, 5), 1.0 + std::sqrt(0.5), 1e-6);
        // The guard brings 1.707 down to 1 on both surrounds.
        EXPECT_NEAR(sample(guarded, i, 4), 1.0f, 1e-6f);
        EXPECT_NEAR(sample(guarded, i, 5), 1.0f, 1e-6f);
    }
    // Even with eight channels, layout 0 is refused.
    PcmAudio unknown = full_scale_71(2);
    unknown.layout = 0;
    expect_throw_message<std::runtime_error>([&] { tq::ac3::fold_7_1_to_5_1(unknown, options); },
                                             "7.1 downmix requires an unambiguous 7.1 channel layout");
}

// Each of the eight channels its own value: a surround that took the other
// side's channels, or a back channel in place of a side one, comes out wrong.
TEST(RearFold, EachSurroundTakesItsOwnSideAndBack) {
    // Distinct values in every slot expose a swapped side, a swapped back or a crossed surround.
    const float in[8] = {0.11f, 0.12f, 0.13f, 0.14f, 0.2f, 0.3f, 0.4f, 0.5f};  // L R C LFE bL bR sL sR
    PcmAudio audio;
    audio.sample_rate = 44100;
    audio.channels = 8;
    audio.layout = 4;
    for (int frame = 0; frame < 3; ++frame) audio.samples.insert(audio.samples.end(), in, in + 8);
    PreprocessOptions options;
    options.surround_mix_gain_db = -6.0;
    const float g = tq::ac3::rear_fold_gain(options);
    // -6 dB gives 10^(-6/20), about 0.501187.
    EXPECT_NEAR(g, 0.501187, 1e-6);
    const PcmAudio out = tq::ac3::fold_7_1_to_5_1(audio, options);
    ASSERT_EQ(out.channels, 6u);
    // The fold keeps the input rate; resampling comes later in the chain.
    EXPECT_EQ(out.sample_rate, 44100u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The first four channels pass through unchanged.
        for (int c = 0; c < 4; ++c) EXPECT_EQ(sample(out, i, c), in[c]) << c;
        EXPECT_EQ(sample(out, i, 4), g * 0.2f + 0.4f);  // 0.5002
        EXPECT_EQ(sample(out, i, 5), g * 0.3f + 0.5f);  // 0.6504
    }
}

// Default options with only the bass mode set.
PreprocessOptions bass_options(int mode) {
    PreprocessOptions options;
    options.bass_mode = mode;
    return options;
}

// A 0.5 sine at 40 Hz in the left channel, through the whole chain in both bass modes.
TEST(BassManagement, RedirectsA40HzToneIntoTheLfe) {
    const std::size_t frames = 48000;
    PcmAudio in = surround51(frames);
    for (std::size_t i = 0; i < frames; ++i) in.samples[i * 6] = static_cast<float>(tone(40.0, 48000, i, 0.5));
    // preprocess_audio runs the whole chain, so the LFE low-pass is part of what is measured.
    const PcmAudio managed = tq::ac3::preprocess_audio(in, bass_options(tq::ac3::kBassManagement));
    const PcmAudio generated = tq::ac3::preprocess_audio(in, bass_options(tq::ac3::kBassGenerateLfe));
    const double in_rms = rms(in, 0, 24000, frames);
    // LR4 at 80 Hz: the low part is -0.53 dB at 40 Hz, the high part -24.6 dB.
    const double lfe_db = 20.0 * std::log10(rms(managed, 3, 24000, frames) / in_rms);
    const double main_db = 20.0 * std::log10(rms(managed, 0, 24000, frames) / in_rms);
    EXPECT_NEAR(lfe_db, -0.53, 0.3);
    EXPECT_LT(main_db, -20.0);
    EXPECT_NEAR(main_db, -24.6, 0.5);
    // Generated LFE keeps the mains full range.
    EXPECT_NEAR(20.0 * std::log10(rms(generated, 3, 24000, frames) / in_rms), -0.53, 0.3);
    // Generated LFE leaves the mains untouched: their RMS equals the input's exactly.
    EXPECT_EQ(rms(generated, 0, 0, frames), rms(in, 0, 0, frames));
}

// A tone in one main channel: the mains' high parts plus the LFE divided by
// its gain give back the tone's level at every frequency around the
// crossover, for each crossover and LFE gain (the LR4 halves sum to an
// allpass; the LFE's 120 Hz low-pass must not turn the low half's phase).
TEST(BassManagement, MainsAndLfeSumFlatAcrossTheCrossover) {
    // Eleven probes over four crossover setups and two LFE gains give 88 runs. The probes cycle
    // through the five main channels, and the THX setup leaves crossover_given false at 80 Hz.
    const std::size_t frames = 24000;
    const double probes[] = {30.0, 40.0, 50.0, 60.0, 70.0, 80.0, 100.0, 120.0, 150.0, 200.0, 250.0};
    const struct { double crossover; bool thx; } crossovers[] = {{40.0, false}, {80.0, false}, {120.0, false}, {80.0, true}};
    for (const auto& x : crossovers) {
        for (double gain_db : {0.0, -10.0}) {
            PreprocessOptions options = bass_options(tq::ac3::kBassManagement);
            options.thx = x.thx;
            options.crossover_given = !x.thx;
            options.crossover_hz = x.crossover;
            options.lfe_gain_db = gain_db;
            // The gain is rounded to float before widening, and dividing the LFE by it undoes the
            // LFE gain.
            const double lfe_gain = static_cast<float>(tq::dm::db_to_amplitude(gain_db));
            for (std::size_t k = 0; k < std::size(probes); ++k) {
                const int channel = tq::ac3::kMainChannels[k % 5];
                SCOPED_TRACE(testing::Message() << "crossover " << x.crossover << (x.thx ? " (THX)" : "") << ", gain "
                                                << gain_db << " dB, " << probes[k] << " Hz in channel " << channel);
                PcmAudio in = surround51(frames);
                for (std::size_t i = 0; i < frames; ++i)
                    in.samples[i * 6 + channel] = static_cast<float>(tone(probes[k], 48000, i, 0.5));
                const PcmAudio out = tq::ac3::preprocess_audio(in, options);
                std::vector<double> sum(frames);
                for (std::size_t i = 0; i < frames; ++i) {
                    for (int c : tq::ac3::kMainChannels) sum[i] += sample(out, i, c);
                    // The sum is the five mains plus the LFE with its gain removed, which should
                    // rebuild the tone flat.
                    sum[i] += sample(out, i, 3) / lfe_gain;
                }
                // The tone is fitted over the second half of the buffer; 0 dB within 0.1 means the
                // sum is flat.
                const double level = tq::testing::fit_tone(sum, frames / 2, frames, probes[k], 48000.0).amplitude;
                EXPECT_NEAR(20.0 * std::log10(level / 0.5), 0.0, 0.1);
            }
        }
    }
}

// In bass-management mode the source LFE passes the 120 Hz low-pass once,
// before the bass is added: -3 dB at 120 Hz, nothing left at 1 kHz.
TEST(BassManagement, SourceLfeIsLowPassedOnceBeforeTheBass) {
    const std::size_t frames = 24000;
    // 120 Hz checks the cut-off level and 1 kHz the stopband, in both bass-management mode and
    // no-bass mode.
    for (double frequency : {120.0, 1000.0}) {
        SCOPED_TRACE(frequency);
        PcmAudio in = surround51(frames);
        for (std::size_t i = 0; i < frames; ++i) in.samples[i * 6 + 3] = static_cast<float>(tone(frequency, 48000, i, 0.5));
        for (const auto& options : {bass_options(tq::ac3::kBassManagement), bass_options(tq::ac3::kBassNone)}) {
            const PcmAudio out = tq::ac3::preprocess_audio(in, options);
            std::vector<double> lfe(frames);
            for (std::size_t i = 0; i < frames; ++i) lfe[i] = sample(out, i, 3);
            const double level = tq::testing::fit_tone(lfe, frames / 2, frames, frequency, 48000.0).amplitude;
            if (frequency == 120.0) {
                // -3.01 dB at 120 Hz matches one pass of the low-pass. Two passes would fall
                // further.
                EXPECT_NEAR(20.0 * std::log10(level / 0.5), -3.01, 0.05) << options.bass_mode;
            } else {
                EXPECT_LT(rms(out, 3, frames / 2, frames), 1e-6) << options.bass_mode;
            }
        }
    }
}

// DC of 0.25 on the left: the mains' high-pass removes it, and the LFE ends at 0.25 times
// 10^(-6/20), about 0.125.
TEST(BassManagement, DcOnLeftMovesToTheLfeAtTheLfeGain) {
    const std::size_t frames = 48000;
    PcmAudio in = surround51(frames);
    for (std::size_t i = 0; i < frames; ++i) in.samples[i * 6] = 0.25f;
    PreprocessOptions options = bass_options(tq::ac3::kBassManagement);
    options.lfe_gain_db = -6.0;
    const PcmAudio out = tq::ac3::preprocess_audio(in, options);
    EXPECT_LT(std::fabs(sample(out, frames - 1, 0)), 1e-4f);
    EXPECT_NEAR(sample(out, frames - 1, 3), 0.25 * tq::dm::db_to_amplitude(-6.0), 1e-5);
}

// In generated-LFE mode, five in-phase 30 Hz tones at 0.9 put more than 3 in the LFE without the
// guard. With the guard the LFE peaks at 1 and the left main stays equal to its input.
TEST(BassManagement, LfePeakGuardScalesOnlyTheLfe) {
    const std::size_t frames = 9600;
    PcmAudio in = surround51(frames);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c : {0, 1, 2, 4, 5}) in.samples[i * 6 + c] = static_cast<float>(tone(30.0, 48000, i, 0.9));
    const PcmAudio guarded = tq::ac3::apply_bass_management(in, bass_options(tq::ac3::kBassGenerateLfe));
    PreprocessOptions open = bass_options(tq::ac3::kBassGenerateLfe);
    open.peak_guard = 0;
    const PcmAudio unguarded = tq::ac3::apply_bass_management(in, open);
    float peak_guarded = 0.0f;
    float peak_open = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        peak_guarded = std::max(peak_guarded, std::fabs(sample(guarded, i, 3)));
        peak_open = std::max(peak_open, std::fabs(sample(unguarded, i, 3)));
        ASSERT_EQ(sample(guarded, i, 0), sample(in, i, 0));
    }
    EXPECT_GT(peak_open, 3.0f);
    EXPECT_NEAR(peak_guarded, 1.0f, 1e-6f);
}

// In bass-management mode the guard brings the bed's peak (here the LFE's,
// the bass of five loud mains at +6 dB) back to full scale with one gain for
// all six channels, so the mains and the LFE keep their proportions; the
// gain goes to the caller. Without the guard, or with the bed within full
// scale, the samples are those of the unguarded step and the gain is 1.
TEST(BassManagement, PeakGuardScalesTheWholeBedByOneGain) {
    // Tones at 40, 50, 60, 80 and 90 Hz (40 + 10c for channels 0, 1, 2, 4, 5) at 0.4, with the LFE
    // at +6 dB so the bed passes 2.
    const std::size_t frames = 9600;
    PcmAudio in = surround51(frames);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c : {0, 1, 2, 4, 5}) in.samples[i * 6 + c] = static_cast<float>(tone(40.0 + 10.0 * c, 48000, i, 0.4));
    PreprocessOptions guarded = bass_options(tq::ac3::kBassManagement);
    guarded.lfe_gain_db = 6.0;
    PreprocessOptions open = guarded;
    open.peak_guard = 0;
    float gain = 0.0f;
    const PcmAudio scaled = tq::ac3::apply_bass_management(in, guarded, &gain);
    float open_gain = 0.0f;
    const PcmAudio unscaled = tq::ac3::apply_bass_management(in, open, &open_gain);
    // With the guard off the reported gain is exactly 1.
    EXPECT_EQ(open_gain, 1.0f);
    float peak = 0.0f;
    for (const float x : unscaled.samples) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 2.0f);
    // The gain is exactly kBassBedCeiling over the unguarded peak, as a float. For example, a peak
    // of 2.5 gives ceiling / 2.5.
    EXPECT_EQ(gain, tq::ac3::kBassBedCeiling / peak);
    float scaled_peak = 0.0f;
    for (std::size_t i = 0; i < scaled.samples.size(); ++i) {
        // Each guarded sample equals the unguarded one times the gain, so the guard is one
        // multiply after the chain.
        ASSERT_EQ(scaled.samples[i], unscaled.samples[i] * gain) << i;
        scaled_peak = std::max(scaled_peak, std::fabs(scaled.samples[i]));
    }
    EXPECT_NEAR(scaled_peak, tq::ac3::kBassBedCeiling, 1e-6f);

    // A quieter bed stays as the unguarded step makes it.
    for (float& x : in.samples) x *= 0.2f;
    const PcmAudio quiet = tq::ac3::apply_bass_management(in, guarded, &gain);
    EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(quiet.samples, tq::ac3::apply_bass_management(in, open).samples);
}

TEST(BassManagement, SourceLfeGuardAndOptionChecks) {
    PcmAudio active = surround51(100);
    // One sample of 1e-6 at frame 50 is enough to mark the source LFE as active.
    active.samples[50 * 6 + 3] = 1e-6f;
    expect_throw_message<std::runtime_error>(
        [&] { tq::ac3::apply_bass_management(active, bass_options(tq::ac3::kBassGenerateLfe)); },
        "source LFE is active; --generate-lfe is blocked unless --force-generate-lfe is supplied");
    PreprocessOptions forced = bass_options(tq::ac3::kBassGenerateLfe);
    forced.force_generate_lfe = 1;
    EXPECT_NO_THROW(tq::ac3::apply_bass_management(active, forced));
    // Bass-management mode skips the check, and a silent LFE passes it in generated mode.
    EXPECT_NO_THROW(tq::ac3::apply_bass_management(active, bass_options(tq::ac3::kBassManagement)));
    EXPECT_NO_THROW(tq::ac3::apply_bass_management(surround51(100), bass_options(tq::ac3::kBassGenerateLfe)));

    struct Case {
        int mode;
        bool thx;
        bool crossover_given;
        double crossover;
        double lfe_gain;
        const char* message;  // nullptr: accepted
    };
    // Mode 0 with THX is refused. An explicit crossover of 80.0000000001 passes under THX while 90
    // does not. 130 gets the range message rather than the THX one, 39 is below 40, and LFE gains
    // of +6 pass while +6.5 and -12.5 do not.
    const Case cases[] = {
        {0, true, false, 80.0, 0.0, "internal THX preset requires bass-management mode"},
        {2, true, false, 80.0, 0.0, nullptr},
        {2, true, true, 80.0000000001, 0.0, nullptr},
        {2, true, true, 90.0, 0.0, "THX mode fixes crossover at 80 Hz; remove the crossover override"},
        {2, true, true, 130.0, 0.0, "crossover must be within 40..120 Hz"},
        {2, false, true, 39.0, 0.0, "crossover must be within 40..120 Hz"},
        {1, false, true, 120.0, 6.0, nullptr},
        {1, false, false, 80.0, 6.5, "lfe gain must be within -12..+6 dB"},
        {2, false, false, 80.0, -12.5, "lfe gain must be within -12..+6 dB"},
    };
    for (const Case& c : cases) {
        PreprocessOptions options = bass_options(c.mode);
        options.thx = c.thx;
        options.crossover_given = c.crossover_given;
        options.crossover_hz = c.crossover;
        options.lfe_gain_db = c.lfe_gain;
        if (c.message == nullptr) {
            EXPECT_NO_THROW(tq::ac3::apply_bass_management(surround51(10), options)) << c.crossover;
        } else {
            expect_throw_message<std::runtime_error>(
                [&] { tq::ac3::apply_bass_management(surround51(10), options); }, c.message);
        }
    }
    // Stereo input fails the layout check, and a 44.1 kHz 5.1 buffer fails the rate check.
    PcmAudio stereo_in = stereo(48000, 10, 1.0);
    expect_throw_message<std::runtime_error>(
        [&] { tq::ac3::apply_bass_management(stereo_in, bass_options(2)); },
        "bass processing currently requires canonical 5.1 output layout");
    expect_throw_message<std::runtime_error>(
        [&] { tq::ac3::apply_bass_management(surround51(10, 44100), bass_options(2)); },
        "bass processing contract requires 48 kHz PCM");
}

// 4410 frames at 44.1 kHz become 4800 at 48 kHz. The default options still low-pass the LFE, so a
// 1 kHz tone there nearly vanishes, and bass management accepts the input because resampling comes
// first.
TEST(PreprocessAudio, LowPassesEveryLfeAndResamplesBeforeTheBassCheck) {
    const std::size_t frames = 4410;
    PcmAudio in = surround51(frames, 44100);
    for (std::size_t i = 0; i < frames; ++i) in.samples[i * 6 + 3] = static_cast<float>(tone(1000.0, 44100, i, 0.5));
    const PcmAudio plain = tq::ac3::preprocess_audio(in, PreprocessOptions{});
    EXPECT_EQ(plain.sample_rate, 48000u);
    EXPECT_EQ(plain.frame_count(), 4800u);
    EXPECT_LT(rms(plain, 3, 2400, 4800), 1e-4);  // 1 kHz is far above the 120 Hz low-pass
    EXPECT_NO_THROW(tq::ac3::preprocess_audio(in, bass_options(tq::ac3::kBassManagement)));

    PcmAudio ambiguous = surround51(10);
    ambiguous.layout = 0;
    expect_throw_message<std::runtime_error>([&] { tq::ac3::preprocess_audio(ambiguous, PreprocessOptions{}); },
                                             "Ambiguous multichannel layout; refusing to guess channel positions");
    // Ten channels with layout 0 hit the more-than-six check before the ambiguous-layout check.
    // 100 samples make 10 frames.
    PcmAudio wide = surround51(10);
    wide.channels = 10;
    wide.layout = 0;
    wide.samples.resize(100);
    expect_throw_message<std::runtime_error>([&] { tq::ac3::preprocess_audio(wide, PreprocessOptions{}); },
                                             "Input has more than 6 channels and cannot be safely mapped to AC-3");
}

// The block form of the LFE step (scale, then the low-pass along samples six
// floats apart) must give the very bytes of the sample-by-sample form, its
// filter state carried from one block to the next.
TEST(BassManagement, LfeStepInBlocksMatchesSampleBySample) {
    // A 90 Hz plus 3 kHz LFE with the other channels at 0.25. Blocks of 1, 256, 3 and 740 frames
    // (1000 in all) cross uneven boundaries, so any filter state lost between calls shows up as a
    // mismatch.
    const std::size_t frames = 1000;
    std::vector<float> interleaved(frames * 6, 0.25f);
    for (std::size_t i = 0; i < frames; ++i)
        interleaved[i * 6 + 3] = static_cast<float>(tone(90.0, 48000, i, 0.9) + tone(3000.0, 48000, i, 0.3));
    PreprocessOptions options;
    tq::ac3::BassChain one_by_one(options, false, {0.75f, 1.0f});
    tq::ac3::BassChain in_blocks(options, false, {0.75f, 1.0f});
    std::vector<float> expected(frames);
    for (std::size_t i = 0; i < frames; ++i) expected[i] = one_by_one.finish_lfe(interleaved[i * 6 + 3]);
    const std::size_t pieces[] = {1, 256, 3, 740};
    float* lfe = interleaved.data() + 3;
    for (const std::size_t n : pieces) {
        in_blocks.finish_lfe_run(lfe, n, 6);
        // The pointer moves six floats per frame, keeping it on the LFE slot.
        lfe += 6 * n;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(interleaved[i * 6 + 3], expected[i]) << "frame " << i;
        // Channel 2 keeps its 0.25, so the block form writes only the LFE slot.
        ASSERT_EQ(interleaved[i * 6 + 2], 0.25f);  // the other channels untouched
    }
}

}  // namespace
