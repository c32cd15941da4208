// Coupling, rematrixing and block switching as a decoder hears them: whole-file
// encodes of small fixtures judged by FFmpeg's strict decoder.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/coupling/stereo_coupling.h"
#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/wholefile/encode_pcm_file.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"

namespace tq::ac3::testing {
namespace {

using tq::testing::read_file_bytes;
using tq::testing::TempDir;

constexpr std::size_t k_frames = 24000;

// Gain of the input's component in a decoded channel, signed.
double projection_gain(const std::vector<double>& input, const std::vector<double>& decoded) {
    double xy = 0, xx = 0;
    for (std::size_t n = 1536; n + 1536 < input.size(); ++n) {
        xy += input[n] * decoded[n + k_decoder_delay];
        xx += input[n] * input[n];
    }
    return xy / xx;
}

bool frame_couples(const PcmAudio& audio, std::uint64_t frame, std::uint32_t kbps) {
    std::array<BlockAnalysis, 6> blocks;
    for (int b = 0; b < 6; ++b) blocks[b] = analyse_block(audio, 6 * frame + b, true, true);
    return plan_stereo_coupling(blocks, kbps, true, true).enabled;
}

Ac3EncoderOptions at(std::uint32_t kbps) {
    Ac3EncoderOptions o;
    o.bitrate_kbps = kbps;
    return o;
}

TEST(Ac3CouplingDecode, IdenticalAntiPhaseAndHalfLevelPairsComeBackAtLevelAndPhase) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::vector<double> highs = bandpassed_noise(k_frames, 0.5, 4000.0, 16000.0, 21);
    struct Case {
        const char* name;
        double right_gain;
    };
    for (const Case& c : {Case{"identical", 1.0}, Case{"anti-phase", -1.0}, Case{"half level", 0.5}}) {
        std::vector<double> right(highs);
        for (double& v : right) v *= c.right_gain;
        const PcmAudio audio = make_audio({highs, right}, kLayoutStereo);
        EXPECT_TRUE(frame_couples(audio, 5, 192)) << c.name;
        const Decoded d = encode_and_decode(audio, at(192), dir.file("cpl.ac3"));
        ASSERT_TRUE(d.ok) << c.name << ": " << d.errors;
        const double gl = projection_gain(highs, d.channels[0]);
        const double gr = projection_gain(right, d.channels[1]);
        std::printf("%s: L %.3f dB, R %.3f dB\n", c.name, 20 * std::log10(std::fabs(gl)), 20 * std::log10(std::fabs(gr)));
        EXPECT_GT(gl, 0.0) << c.name;
        EXPECT_GT(gr, 0.0) << c.name;  // the right channel keeps its own phase
        EXPECT_NEAR(20 * std::log10(gl), 0.0, 0.5) << c.name;
        EXPECT_NEAR(20 * std::log10(gr), 0.0, 0.5) << c.name;
    }
}

TEST(Ac3CouplingDecode, NoCouplingSwitchChangesNothingWhereCouplingCannotApply) {
    TempDir dir;
    const PcmAudio uncorrelated = make_audio({bandpassed_noise(k_frames, 0.5, 4000.0, 16000.0, 1),
                                              bandpassed_noise(k_frames, 0.5, 4000.0, 16000.0, 2)},
                                             kLayoutStereo);
    const std::vector<double> highs = bandpassed_noise(k_frames, 0.5, 4000.0, 16000.0, 3);
    const PcmAudio identical = make_audio({highs, highs}, kLayoutStereo);
    struct Case {
        const PcmAudio* audio;
        std::uint32_t kbps;
    };
    for (const Case& c : {Case{&uncorrelated, 192}, Case{&identical, 320}, Case{&identical, 448}}) {
        Ac3EncoderOptions off = at(c.kbps);
        off.coupling = 0;
        encode_pcm_file(*c.audio, dir.file("on.ac3"), at(c.kbps), {});
        encode_pcm_file(*c.audio, dir.file("off.ac3"), off, {});
        EXPECT_EQ(read_file_bytes(dir.file("on.ac3")), read_file_bytes(dir.file("off.ac3"))) << c.kbps;
    }
    // Where coupling applies, the switch does change the stream.
    Ac3EncoderOptions off = at(192);
    off.coupling = 0;
    encode_pcm_file(identical, dir.file("on.ac3"), at(192), {});
    encode_pcm_file(identical, dir.file("off.ac3"), off, {});
    EXPECT_NE(read_file_bytes(dir.file("on.ac3")), read_file_bytes(dir.file("off.ac3")));
}

TEST(Ac3CouplingDecode, WithoutCoordinateReuseTheStreamStillDecodes) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::vector<double> highs = bandpassed_noise(k_frames, 0.5, 4000.0, 16000.0, 8);
    std::vector<double> right(highs);
    for (double& v : right) v *= 0.7;
    Ac3EncoderOptions options = at(192);
    options.coupling_coordinate_reuse = 0;
    const Decoded d = encode_and_decode(make_audio({highs, right}, kLayoutStereo), options, dir.file("noreuse.ac3"));
    ASSERT_TRUE(d.ok) << d.errors;
    EXPECT_GT(channel_snr_db(right, d.channels[1]), 3.0);
}

// L: noise up to 16 kHz; R: the same noise low-passed. With R cut at 5 kHz
// the top rematrix band (from 5.7 kHz) stays L/R; with R cut at 12 kHz it is
// coded as sum and difference while R alone would be coded narrower than L,
// and a decoder rematrixes only up to the narrower channel's end: L keeps
// its level above 12 kHz only when both channels are coded to L's end.
TEST(Ac3RematrixDecode, WideChannelKeepsItsHighBandWhenTheTopBandIsRematrixed) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::vector<double> left = lowpassed_noise(k_frames, 0.5, 16000.0, 30);
    struct Case {
        double right_cutoff_hz;
        double band_low_hz;
        double band_high_hz;
    };
    for (const Case& c : {Case{5000.0, 8000.0, 16000.0}, Case{12000.0, 12800.0, 15500.0}}) {
        const std::vector<double> right = band_limited_copy(left, c.right_cutoff_hz);
        const Decoded d = encode_and_decode(make_audio({left, right}, kLayoutStereo), at(448), dir.file("remat.ac3"));
        ASSERT_TRUE(d.ok) << d.errors;
        std::vector<double> shifted(d.channels[0].begin() + k_decoder_delay, d.channels[0].end());
        const double in = band_energy_db(left, 1536, k_frames - 1536, c.band_low_hz, c.band_high_hz);
        const double out = band_energy_db(shifted, 1536, k_frames - 1536, c.band_low_hz, c.band_high_hz);
        std::printf("R cut at %.0f Hz: L %.0f-%.0f Hz input %.2f dB, decoded %.2f dB\n", c.right_cutoff_hz,
                    c.band_low_hz, c.band_high_hz, in, out);
        EXPECT_NEAR(out, in, 1.0) << c.right_cutoff_hz;
    }
}

// A -3 dBFS burst after silence, 200 samples into an audio block: short
// blocks keep the coding noise out of the block before the onset's block,
// where a long transform spreads it.
// A noise burst in L over a quiet tone in R, at 192 kbit/s: short blocks
// lower L's pre-echo (the 256 samples ending 200 before the onset), with
// either detector, and around the onset (1536 samples either side) each
// channel keeps its SNR. R, which gains nothing from short blocks, keeps
// its long transforms and loses nothing to L's. Measured (dB): pre-echo
// switched and legacy -300 (the blocks before the onset decode to
// silence), long only -29.9; SNR around the onset L 31.7 (long only
// 30.5), R 56.2 (long only 50.5; 39.6 where R was switched with L, its
// tone's short transforms costing bits). On the encoder before these
// changes R lost the onset's block: 15.9 dB.
TEST(Ac3BlockSwitchingDecode, ShortBlocksReducePreEchoAndKeepEveryChannelAroundTheOnset) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::size_t onset = 6 * 1536 + 3 * 256 + 200;
    std::vector<double> burst(k_frames, 0.0);
    const std::vector<double> noise = lowpassed_noise(k_frames, 0.7079, 12000.0, 40);
    for (std::size_t n = onset; n < onset + 3000; ++n) burst[n] = noise[n];
    const std::vector<double> tone = tq::testing::sine(660.0, 48000.0, k_frames, 0.05);
    const PcmAudio audio = make_audio({burst, tone}, kLayoutStereo);
    struct Figures {
        double pre_echo_db = 0.0;
        std::array<double, 2> snr_db{};
    };
    auto measure = [&](const Ac3EncoderOptions& options, const char* name) {
        Figures f;
        const Decoded d = encode_and_decode(audio, options, dir.file(name));
        EXPECT_TRUE(d.ok) << name << ": " << d.errors;
        if (!d.ok) return f;
        double e = 0;
        for (std::size_t n = onset - 200 - 256; n < onset - 200; ++n) {
            e += d.channels[0][n + k_decoder_delay] * d.channels[0][n + k_decoder_delay];
        }
        f.pre_echo_db = 10 * std::log10(e + 1e-30);
        for (std::size_t c = 0; c < 2; ++c) {
            const std::vector<double>& input = c == 0 ? burst : tone;
            double signal = 0, error = 0;
            for (std::size_t n = onset - 1536; n < onset + 1536; ++n) {
                const double diff = d.channels[c][n + k_decoder_delay] - input[n];
                signal += input[n] * input[n];
                error += diff * diff;
            }
            f.snr_db[c] = 10 * std::log10(signal / (error + 1e-30));
        }
        std::printf("%s: pre-echo %.1f dB, SNR around the onset L %.1f dB, R %.1f dB\n", name, f.pre_echo_db,
                    f.snr_db[0], f.snr_db[1]);
        return f;
    };
    Ac3EncoderOptions long_only = at(192);
    long_only.block_switching = 0;
    Ac3EncoderOptions legacy = at(192);
    legacy.hierarchical_transient_detector = 0;
    const Figures switched = measure(at(192), "switched.ac3");
    const Figures unswitched = measure(long_only, "long.ac3");
    const Figures legacy_figures = measure(legacy, "legacy.ac3");
    EXPECT_LT(switched.pre_echo_db, unswitched.pre_echo_db - 3.0);
    EXPECT_LT(legacy_figures.pre_echo_db, unswitched.pre_echo_db);
    const double floors[2] = {28.0, unswitched.snr_db[1] - 0.5};
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_GE(switched.snr_db[c], floors[c]) << "channel " << c;
        EXPECT_GE(legacy_figures.snr_db[c], floors[c]) << "channel " << c;
    }
}

}  // namespace
}  // namespace tq::ac3::testing
