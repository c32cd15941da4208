// Loud low-frequency masters on every encoding path, judged by FFmpeg's
// decoder: a 100 Hz square wave at 0.5, 0.75 and 0.9 of full scale and a kick
// drum mastered into clipping.
//
// A decoder holds each Core subband sample in 24 bits. A square wave puts
// more into the lowest subband than a full-scale sine does: from about 0.7 of
// full scale its subband peak passes 2^23 and the decoder saturates it, so
// from there the figures fall with the level on every path alike, down to
// what the saturation itself costs (about 21 dB for the square at 0.9; an
// ideal stream, every band coded at the finest step, decodes no better). What
// the test holds is that no path loses more than that: no drift of the ADPCM
// prediction against the decoder's saturating reconstruction, no scale or
// code choice made for a sample the decoder cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dts/matrix/bass_manager.h"
#include "dts/matrix/bed_headroom.h"
#include "dts/matrix/channels6.h"
#include "dts/matrix/matrix_decoder.h"
#include "dts/tests/cli_harness.h"
#include "dts/tests/stereo_fixtures.h"
#include "numeric/det_math.h"
#include "testing/judges.h"
#include "testing/quality_judge.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using Channels = std::vector<std::vector<double>>;

constexpr double kSeconds = 0.5;

// A naive square wave (every sample at +level or -level), 100 Hz.
std::vector<double> square_wave(std::uint32_t rate, double level) {
    const auto frames = static_cast<std::size_t>(rate * kSeconds);
    std::vector<double> out(frames);
    for (std::size_t n = 0; n < frames; ++n) out[n] = (n * 100) % rate < rate / 2 ? level : -level;
    return out;
}

// A kick at 0.1 s: a sine sweeping from 130 Hz down to 50 Hz and
// decaying, driven to twice full scale and clipped, over a quiet bed (noise
// and two tones about 35 dB down).
std::vector<double> clipped_kick(std::uint32_t rate) {
    const auto frames = static_cast<std::size_t>(rate * kSeconds);
    tq::testing::TestRandom random(5);
    std::vector<double> out(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        double kick = 0.0;
        for (const double onset : {0.1}) {
            const double u = t - onset;
            if (u < 0.0) continue;
            constexpr double kSweep = 0.04;  // seconds for the pitch to fall by 1/e
            const double phase = 2.0 * tq::dm::kPi * (50.0 * u + 80.0 * kSweep * (1.0 - tq::dm::exp(-u / kSweep)));
            kick += tq::dm::exp(-u / 0.2) * tq::dm::sin(phase);
        }
        const double bed = 0.01 * random.next_uniform() + 0.02 * tq::dm::sin(2.0 * tq::dm::kPi * 440.0 * t) +
                           0.01 * tq::dm::sin(2.0 * tq::dm::kPi * 2500.0 * t);
        out[n] = std::clamp(2.0 * kick + bed, -1.0, 1.0);
    }
    return out;
}

// The input as the encoder reads it back: 24-bit samples.
std::vector<double> as_24_bit(const std::vector<double>& x) {
    std::vector<double> out(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) out[n] = tq::testing::quantize_sample(x[n], 24) / 8388608.0;
    return out;
}

std::vector<std::uint8_t> wav_24(std::uint32_t rate, const Channels& channels, std::uint32_t mask = 0) {
    tq::testing::WavShape shape;
    shape.sample_rate = rate;
    shape.channels = static_cast<std::uint16_t>(channels.size());
    shape.bits_per_sample = 24;
    shape.extensible = mask != 0;
    shape.channel_mask = mask;
    return tq::testing::make_wav_from_doubles(shape, tq::testing::interleave(channels));
}

enum class Road { stereo, surround, matrix, matrix_bass };

struct Path {
    const char* name;
    Road road;
    std::vector<std::string> options;
};

const std::vector<Path>& paths() {
    static const std::vector<Path> list = {
        {"stereo 768", Road::stereo, {}},
        {"stereo 1411.2", Road::stereo, {"-b", "1411"}},
        {"production candidate", Road::stereo, {"--production-candidate"}},
        {"span24 absolute", Road::stereo, {"--experimental-span24", "absolute"}},
        {"surround 5.1 1411.2", Road::surround, {"-b", "1411"}},
        {"matrix bed", Road::matrix, {"--matrix-decode"}},
        {"matrix bed bass-managed", Road::matrix_bass, {"--matrix-decode", "--bass-management"}},
    };
    return list;
}

// What FFmpeg's decoder made of each signal (in the order of signals()) on
// each path (in the order of paths()): SNR and worst 12 ms window of the worst
// judged channel, in dB, and the largest error, in full scale. The test holds
// every SNR and window to 3 dB under these and every error peak to 0.03 of full
// scale over them.
//
// From 0.75 of full scale on, the stereo paths and 5.1 all land on the same
// figures: those of the saturation itself (an ideal stream, every band coded
// with 23-bit codes, decodes the 0.9 square at 44.1 kHz at 21.2 dB, worst
// window 17.6 dB, error peak 0.31). A matrix bed's centre is louder than
// either input channel: it reaches full scale, the bed's ceiling, and with it
// the full-scale square's own figures (ideal: 17.9 dB, 14.9 dB, 0.46). The
// kick is held there too (ideal: 33.4 dB, worst window 24.0 dB, error peak
// 0.15). Before the coders kept to the subband range, the ADPCM paths (stereo
// 768 and 1411.2) lost the clipped kick to drift: 27.2 dB, worst window
// 16.4 dB, error peak 0.27; every other figure here was the same. The
// bass-managed bed is brought back within full scale after the crossover
// (whose high-passed square peaks above the centre that went in), so no
// level saturates the decoder there; before, it did from 0.75 up (21.9 dB,
// worst window 17.5 dB, error peak 0.28 at 44.1 kHz). The kick's LFE, once
// pre-equalised, passes the coded LFE's ceiling, and the bed comes down
// 0.37 dB with it: 64.9 dB there, 68.7 dB while the LFE limiter held the LFE
// alone and the mains kept their level.
struct Figures {
    double snr_db;
    double window_db;
    double error_peak;
};
constexpr std::size_t kSignalCount = 7;
constexpr Figures kMeasured[][kSignalCount] = {
    // square 0.5, 0.75, 0.9 at 44.1 kHz; at 48 kHz; clipped kick
    {{49.8, 41.1, 0.019}, {34.1, 29.3, 0.082}, {21.2, 18.2, 0.312}, {51.1, 45.9, 0.010}, {31.8, 29.7, 0.083},
     {21.4, 19.4, 0.313}, {33.3, 24.1, 0.151}},  // stereo 768
    {{50.8, 41.2, 0.017}, {34.2, 29.3, 0.080}, {21.2, 18.2, 0.311}, {53.4, 46.4, 0.010}, {31.8, 29.7, 0.080},
     {21.4, 19.4, 0.312}, {33.3, 24.1, 0.151}},  // stereo 1411.2
    {{57.0, 56.2, 0.003}, {34.1, 29.3, 0.082}, {21.2, 18.2, 0.312}, {55.8, 55.3, 0.004}, {31.8, 29.7, 0.081},
     {21.4, 19.4, 0.311}, {33.3, 24.1, 0.151}},  // production candidate
    {{57.0, 56.2, 0.003}, {34.1, 29.3, 0.082}, {21.2, 18.2, 0.312}, {54.9, 46.1, 0.010}, {31.8, 29.7, 0.081},
     {21.4, 19.4, 0.311}, {33.3, 24.1, 0.151}},  // span24 absolute
    {{50.7, 41.2, 0.018}, {34.1, 29.3, 0.081}, {21.2, 18.2, 0.312}, {52.8, 46.3, 0.010}, {31.8, 29.7, 0.081},
     {21.4, 19.4, 0.312}, {33.3, 24.1, 0.151}},  // surround 5.1 1411.2
    {{52.3, 45.9, 0.015}, {18.1, 15.4, 0.464}, {18.1, 15.4, 0.464}, {47.1, 44.3, 0.015}, {18.6, 16.6, 0.465},
     {18.6, 16.6, 0.465}, {33.5, 24.3, 0.148}},  // matrix bed
    {{53.6, 43.7, 0.006}, {53.6, 43.7, 0.006}, {53.6, 43.7, 0.006}, {54.8, 44.3, 0.008}, {54.8, 44.3, 0.008},
     {54.8, 44.3, 0.008}, {64.9, 38.0, 0.001}},  // matrix bed bass-managed (the kick goes to the LFE)
};

struct Signal {
    std::string name;
    std::uint32_t rate;
    std::vector<double> samples;  // already on the 24-bit grid
};

std::vector<Signal> signals() {
    std::vector<Signal> list;
    for (const std::uint32_t rate : {44100u, 48000u}) {
        for (const double level : {0.5, 0.75, 0.9}) {
            char name[48];
            std::snprintf(name, sizeof name, "square %.2f FS %u Hz", level, rate);
            list.push_back({name, rate, as_24_bit(square_wave(rate, level))});
        }
    }
    list.push_back({"clipped kick 44100 Hz", 44100, as_24_bit(clipped_kick(44100))});
    return list;
}

// The encoder's input channels for a signal on a road: the stereo roads get it
// on both channels; 5.1 in the fronts L, R and C, the LFE and the surrounds
// silent (file order L R C LFE Ls Rs).
Channels input_channels(const Signal& s, Road road) {
    if (road != Road::surround) return {s.samples, s.samples};
    const std::vector<double> silence(s.samples.size(), 0.0);
    return {s.samples, s.samples, s.samples, silence, silence, silence};
}

// What the matrix roads encode, in the decoder's order L R C LFE Ls Rs: the
// bed our matrix decoder makes of the stereo input, normalised to a peak of 1
// where it exceeds it, bass-managed on request (the program's defaults: 20 ms
// rear delay, 80 Hz crossover, 0 dB LFE gain) and then brought back within
// full scale by the bed's headroom gain.
Channels matrix_bed(const Channels& stereo, std::uint32_t rate, bool bass) {
    const std::size_t n = stereo[0].size();
    std::vector<float> left(stereo[0].begin(), stereo[0].end()), right(stereo[1].begin(), stereo[1].end());
    tq::MatrixDecoder decoder({rate, 20.0});
    tq::Channels6 bed;
    decoder.decode_block(left.data(), right.data(), n, bed);
    float peak = 0.0f;
    for (const auto* c : {&bed.l, &bed.r, &bed.c, &bed.ls, &bed.rs})
        for (const float x : *c) peak = std::max(peak, std::fabs(x));
    if (peak > 1.0f) {
        const float gain = 1.0f / peak;
        for (auto* c : {&bed.l, &bed.r, &bed.c, &bed.lfe, &bed.ls, &bed.rs})
            for (float& x : *c) x *= gain;
    }
    if (bass) {
        tq::BassManager manager({rate, 80.0, 0.0});
        manager.process(bed);
        tq::scale_bed(bed, tq::whole_bed_headroom_gain(bed));
    }
    Channels out;
    for (const auto* c : {&bed.l, &bed.r, &bed.c, &bed.lfe, &bed.ls, &bed.rs}) out.emplace_back(c->begin(), c->end());
    return out;
}

struct Measured {
    double snr_db = 300.0;    // the worst judged channel's
    double window_db = 300.0;  // the worst 12 ms window of any judged channel
    double error_peak = 0.0;   // the largest error of any judged channel
};

// Judges the channels that carry the signal: those within 20 dB of the
// loudest (a matrix bed's front left and right hold a faint residue of a
// centred input), never the LFE (coded at 1/64 of the rate, without a filter).
Measured judge(const Channels& reference, const std::vector<double>& interleaved, int channels, std::uint32_t rate) {
    Measured m;
    const Channels decoded = tq::testing::deinterleave(interleaved, channels);
    tq::testing::QualityOptions options;
    options.delay = tq::dts::testing::kCodecDelay;
    options.skip = 1024;
    std::vector<double> level(reference.size());
    for (std::size_t c = 0; c < reference.size(); ++c)
        level[c] = tq::testing::rms_dbfs(reference[c], 0, reference[c].size());
    const double loudest = *std::max_element(level.begin(), level.end());
    for (std::size_t c = 0; c < reference.size() && c < decoded.size(); ++c) {
        if ((reference.size() == 6 && c == 3) || level[c] < loudest - 20.0) continue;
        const auto q = tq::testing::judge_channel(reference[c], decoded[c], rate, options);
        m.snr_db = std::min(m.snr_db, q.snr_db);
        m.window_db = std::min(m.window_db, q.worst_window_snr_db);
        m.error_peak = std::max(m.error_peak, q.error_peak);
    }
    return m;
}

class FullScaleLevels : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FullScaleLevels, LoudLowFrequencySignalsLoseNoMoreThanTheSubbandRangeForces) {
    TQ_REQUIRE_TOOL("ffmpeg");
    ASSERT_EQ(paths().size(), std::size(kMeasured));
    const Path& path = paths()[GetParam()];
    tq::testing::TempDir dir;
    const std::vector<Signal> list = signals();
    std::vector<tq::testing::DecodeInput> streams;
    std::vector<Channels> references;
    for (std::size_t s = 0; s < list.size(); ++s) {
        const Channels in = input_channels(list[s], path.road);
        const std::string wav = dir.file("in" + std::to_string(s) + ".wav");
        const std::string out = dir.file("out" + std::to_string(s) + ".dts");
        tq::testing::write_file_bytes(wav, wav_24(list[s].rate, in, path.road == Road::surround ? 0x3F : 0));
        std::vector<std::string> args = {wav, out, "-q"};
        args.insert(args.end(), path.options.begin(), path.options.end());
        const auto r = tq::dts::testing::run_tq_dts(args);
        ASSERT_EQ(r.exit_code, 0) << path.name << ": " << r.err;
        streams.push_back({out, {"-f", "dts"}});
        references.push_back(path.road == Road::matrix || path.road == Road::matrix_bass
                                 ? matrix_bed(in, list[s].rate, path.road == Road::matrix_bass)
                                 : in);
    }
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto r = tq::testing::ffmpeg_decode_all(streams, &decoded);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(decoded.size(), streams.size());
    ASSERT_EQ(list.size(), kSignalCount);
    for (std::size_t s = 0; s < list.size(); ++s) {
        const Measured m = judge(references[s], decoded[s].interleaved, decoded[s].channels, list[s].rate);
        const Figures& was = kMeasured[GetParam()][s];
        const std::string what = list[s].name + ", " + path.name + ": SNR " + std::to_string(m.snr_db) +
                                 " dB, worst window " + std::to_string(m.window_db) + " dB, error peak " +
                                 std::to_string(m.error_peak);
        EXPECT_GE(m.snr_db, was.snr_db - 3.0) << what;
        EXPECT_GE(m.window_db, was.window_db - 3.0) << what;
        EXPECT_LE(m.error_peak, was.error_peak + 0.03) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, FullScaleLevels, ::testing::Range<std::size_t>(0, std::size(kMeasured)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = paths()[info.param].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
