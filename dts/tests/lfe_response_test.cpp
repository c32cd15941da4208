// The LFE of a plain 5.1 input decodes flat. A decoder rebuilds the LFE from
// its 64-fold decimated samples through an interpolation filter that falls
// off well inside the LFE band (about -4 dB at 100 Hz at 48 kHz, -4.7 at
// 44.1), so the encoder pre-equalises it. Judged through FFmpeg's decoder on
// each road a 5.1 input takes (WAVE and RF64 streamed, FLAC in memory) at
// both rates; a full-scale LFE tone, lifted by the equaliser past what the
// decoder reproduces, must still decode clean.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "dts/tests/cli_harness.h"
#include "dts/tests/multichannel_fixtures.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::dts::testing::run_tq_dts;
using tq::testing::TempDir;

// File and decode order of a 5.1 stream: L R C LFE Ls Rs.
constexpr int kChannels = 6;
constexpr int kLfe = 3;

enum class Road { wave, rf64, flac };

const char* road_name(Road road) {
    switch (road) {
        case Road::wave: return "WAVE";
        case Road::rf64: return "RF64";
        case Road::flac: return "FLAC";
    }
    return "";
}

// A 5.1 input, 24-bit, whose LFE holds `lfe` and every other channel silence,
// written for `road` at `base` + ".wav" or ".flac"; returns the input path.
std::string write_input(const std::string& base, Road road, std::uint32_t rate, const std::vector<double>& lfe) {
    const auto& layout = tq::dts::testing::multichannel_layout("5.1");
    std::vector<std::vector<double>> channels(kChannels, std::vector<double>(lfe.size(), 0.0));
    channels[kLfe] = lfe;
    auto shape = tq::dts::testing::multichannel_shape(layout, rate, 24, layout.mask);
    shape.rf64 = road == Road::rf64;
    tq::testing::write_file_bytes(base + ".wav",
                                  tq::testing::make_wav_from_doubles(shape, tq::testing::interleave(channels)));
    if (road != Road::flac) return base + ".wav";
    const auto r = tq::testing::encode_flac_with_tool(base + ".wav", base + ".flac");
    EXPECT_EQ(r.exit_code, 0) << "flac failed: " << r.err;
    return base + ".flac";
}

struct RoadRun {
    Road road;
    std::uint32_t rate;
};

std::string describe(const RoadRun& run) { return std::string(road_name(run.road)) + " " + std::to_string(run.rate) + " Hz"; }

// Encodes each run's input (its LFE signal at the run's rate) and decodes
// all the streams in one FFmpeg run. The streams are mostly zero bytes
// (silent mains), which FFmpeg's probe does not take for DTS: the demuxer is
// named.
std::vector<tq::testing::DecodedAudio> encode_and_decode(const TempDir& dir, const std::vector<RoadRun>& runs,
                                                         const std::vector<std::vector<double>>& lfe_signals) {
    std::vector<tq::testing::DecodeInput> streams;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::string in = write_input(dir.file("in" + std::to_string(k)), runs[k].road, runs[k].rate,
                                           lfe_signals[k]);
        streams.push_back({dir.file("out" + std::to_string(k) + ".dts"), {"-f", "dts"}});
        const auto r = run_tq_dts({in, streams.back().path, "-q"});
        EXPECT_EQ(r.exit_code, 0) << describe(runs[k]) << ": " << r.err;
    }
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto r = tq::testing::ffmpeg_decode_all(streams, &decoded);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return decoded;
}

const std::vector<double> kTones = {20.0, 50.0, 80.0, 100.0};
constexpr double kToneAmplitude = 0.15;

// 0.5 s from 0.2 s: whole cycles of every tone and of their differences
// (all multiples of 10 Hz), clear of the decoder's start.
std::size_t span_begin(std::uint32_t rate) { return rate / 5; }
std::size_t span_end(std::uint32_t rate) { return rate * 7 / 10; }

// Each tone of the chord decodes within 0.5 dB of its input level on every
// road at both rates (before the equaliser: -1.0 to -1.2 dB at 50 Hz, -2.5 to
// -3.0 at 80, -3.9 to -4.7 at 100).
TEST(LfeResponse, DecodesFlatFrom20To100HzOnEveryRoad) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TQ_REQUIRE_TOOL("flac");
    std::vector<RoadRun> runs;
    std::vector<std::vector<double>> chords;  // the four tones together, 0.8 s
    for (const Road road : {Road::wave, Road::rf64, Road::flac}) {
        for (const std::uint32_t rate : {44100u, 48000u}) {
            runs.push_back({road, rate});
            chords.push_back(tq::testing::sine_chord(kTones, rate, rate * 4 / 5, kToneAmplitude));
        }
    }
    TempDir dir;
    const auto decoded = encode_and_decode(dir, runs, chords);
    ASSERT_EQ(decoded.size(), runs.size());
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const RoadRun& run = runs[k];
        SCOPED_TRACE(describe(run));
        ASSERT_EQ(decoded[k].channels, kChannels);
        std::string figures;
        for (const double hz : kTones) {
            const double level = tq::testing::tone_amplitude(decoded[k].interleaved, kChannels, kLfe, hz, run.rate,
                                                             span_begin(run.rate), span_end(run.rate));
            const double db = 20.0 * std::log10(level / kToneAmplitude);
            EXPECT_NEAR(db, 0.0, 0.5) << hz << " Hz";
            figures += ::testing::PrintToString(hz) + " Hz " + ::testing::PrintToString(db) + " dB; ";
        }
        RecordProperty(describe(run), figures);
    }
}

// Full-scale LFE tones, which the equaliser lifts past what a decoder
// reproduces (it saturates each coded sample at full scale), decode clean:
// what is left once the tone is taken out stays 40 dB below it, where
// clipped or wrapped LFE codes would leave their harmonics 27 dB down. The
// tone is held at the largest level the decoder carries: its own droop at
// that frequency (measured through FFmpeg: -0.16 dB at 20 Hz at 48 kHz,
// -3.94 at 100 Hz, -4.69 at 100 Hz at 44.1 kHz) less the limiter's 0.09 dB
// below full scale. Both rates, the streamed and the in-memory road.
TEST(LfeResponse, FullScaleTonesDecodeCleanAtTheLevelTheDecoderHolds) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TQ_REQUIRE_TOOL("flac");
    struct Case {
        RoadRun run;
        double hz;
        double held_db;
    };
    const std::vector<Case> cases = {{{Road::wave, 44100}, 100.0, -4.78},
                                     {{Road::wave, 48000}, 100.0, -4.03},
                                     {{Road::flac, 44100}, 100.0, -4.78},
                                     {{Road::wave, 48000}, 20.0, -0.25}};
    TempDir dir;
    std::vector<RoadRun> runs;
    std::vector<std::vector<double>> signals;
    for (const Case& c : cases) {
        runs.push_back(c.run);
        // Full scale: the 24-bit grid's top code at the peaks.
        signals.push_back(tq::testing::sine(c.hz, c.run.rate, c.run.rate * 4 / 5, 1.0));
    }
    const auto decoded = encode_and_decode(dir, runs, signals);
    ASSERT_EQ(decoded.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const std::uint32_t rate = c.run.rate;
        SCOPED_TRACE(describe(c.run) + ", " + ::testing::PrintToString(c.hz) + " Hz");
        ASSERT_EQ(decoded[k].channels, kChannels);
        const auto lfe = tq::testing::deinterleave(decoded[k].interleaved, kChannels)[kLfe];
        const std::size_t begin = span_begin(rate), end = span_end(rate);
        ASSERT_GE(lfe.size(), end);
        const auto fit = tq::testing::fit_tone(lfe, begin, end, c.hz, rate);
        const double level_db = 20.0 * std::log10(fit.amplitude);
        EXPECT_NEAR(level_db, c.held_db, 0.3);
        const double w = 2.0 * std::numbers::pi * c.hz / rate;
        double residual = 0.0;
        for (std::size_t n = begin; n < end; ++n) {
            const double tone = fit.cos_part * std::cos(w * static_cast<double>(n)) +
                                fit.sin_part * std::sin(w * static_cast<double>(n));
            residual += (lfe[n] - tone) * (lfe[n] - tone);
        }
        const double residual_db =
            10.0 * std::log10(residual / static_cast<double>(end - begin) / (fit.amplitude * fit.amplitude / 2.0));
        EXPECT_LT(residual_db, -40.0);
        RecordProperty(describe(c.run) + " " + ::testing::PrintToString(c.hz) + " Hz",
                       ::testing::PrintToString(level_db) + " dBFS, residual " + ::testing::PrintToString(residual_db) +
                           " dB");
    }
}

}  // namespace
