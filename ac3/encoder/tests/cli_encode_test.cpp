// The built program on generated WAVE and FLAC files: mono and 5.1 at three
// rates judged by --verify and FFmpeg, 5.1 routing, byte-identical outputs
// across runs, probe modes, processor paths and containers, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/testing/tq_ac3_process.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::ac3::testing {
namespace {

using tq::testing::read_file_bytes;
using tq::testing::TempDir;

constexpr std::size_t k_half = 24000;  // tones in the first half, noise in the second

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<double> slice(const std::vector<double>& x, std::size_t begin, std::size_t end) {
    return {x.begin() + static_cast<std::ptrdiff_t>(begin), x.begin() + static_cast<std::ptrdiff_t>(end)};
}

// SNR over [begin, end) of the input; decoded shifted by the decoder delay.
double segment_snr(const std::vector<double>& input, const std::vector<double>& decoded, std::size_t begin,
                   std::size_t end) {
    return channel_snr_db(slice(input, 0, end), decoded, begin);
}

// RMS level (dB) of a decoded channel against the input over [begin, end).
double level_db(const std::vector<double>& input, const std::vector<double>& decoded, std::size_t begin,
                std::size_t end) {
    double yy = 0, xx = 0;
    for (std::size_t n = begin; n < end; ++n) {
        yy += decoded[n + k_decoder_delay] * decoded[n + k_decoder_delay];
        xx += input[n] * input[n];
    }
    return 10 * std::log10(yy / xx + 1e-30);
}

// Gain (dB) of the input's component in a decoded channel over [begin, end).
double projection_db(const std::vector<double>& input, const std::vector<double>& decoded, std::size_t begin,
                     std::size_t end) {
    double xy = 0, xx = 0;
    for (std::size_t n = begin; n < end; ++n) {
        xy += input[n] * decoded[n + k_decoder_delay];
        xx += input[n] * input[n];
    }
    return 20 * std::log10(std::fabs(xy / xx) + 1e-30);
}

// Floors sit 2 dB below the worst main channel's figure measured with
// FFmpeg 5.1's decoder (1 dB, or half a dB, below the small figures): mono
// 91.9/87.3, 91.9/57.2, 91.9/23.2; 5.1 86.3/20.1, 34.6/5.7, 10.8/1.1.
struct LayoutCase {
    std::uint32_t channels;
    std::uint32_t kbps;
    double tones_floor;  // worst main channel, dB
    double noise_floor;
};

class Ac3LayoutEncode : public ::testing::TestWithParam<LayoutCase> {};

// Mono or 5.1: every main channel its own pair of tones at -6 dBFS, then its
// own noise low-passed at 8 kHz; the 5.1 LFE a 60 Hz tone at -6 dBFS.
TEST_P(Ac3LayoutEncode, VerifiesDecodesRoutesAndHoldsItsFloors) {
    TQ_REQUIRE_TOOL("ffmpeg");
    const LayoutCase c = GetParam();
    TempDir dir;
    std::vector<std::vector<double>> planar;
    for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
        if (ch == 3 && c.channels == 6) {
            planar.push_back(tq::testing::sine(60.0, 48000, 2 * k_half, 0.5));
            continue;
        }
        planar.push_back(concat(two_tones(k_half, 0.5, 400.0 + 170.0 * ch, 2500.0 + 1000.0 * ch),
                                lowpassed_noise(k_half, 0.5, 8000.0, 100 + ch)));
    }
    const std::string in = dir.file("in.wav"), out = dir.file("out.ac3");
    write_wav_24(in, planar);
    const auto run = test::run_tq_ac3({in, out, "--no-streaming", "--bitrate", std::to_string(c.kbps)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::uint64_t frames = (2 * k_half + 1535) / 1536;
    EXPECT_EQ(tq::testing::file_size(out), frames * 4 * c.kbps);
    const auto verify = test::run_tq_ac3({"--verify", out});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;

    const Decoded d = decode_ac3(out, static_cast<int>(c.channels));
    ASSERT_TRUE(d.ok) << d.errors;
    ASSERT_EQ(d.channels[0].size(), frames * 1536);
    for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
        if (ch == 3 && c.channels == 6) {
            // The LFE's 60 Hz tone comes back at its level. The 120 Hz LFE
            // low-pass leaves the level (-0.0001 dB at 60 Hz) but shifts the
            // phase, so levels are compared, not the in-phase projection. At
            // 96 kbit/s the loud noise half leaves the LFE few bits.
            const double lfe = level_db(planar[3], d.channels[3], 1536, 2 * k_half - 1536);
            EXPECT_NEAR(lfe, 0.0, c.kbps >= 192 ? 1.0 : 8.0);
            continue;
        }
        const double tones = segment_snr(planar[ch], d.channels[ch], 1536, k_half - 1536);
        const double noise = segment_snr(planar[ch], d.channels[ch], k_half + 1536, 2 * k_half - 1536);
        std::printf("%u ch %u kbps, channel %u: tones %.2f dB, noise %.2f dB\n", c.channels, c.kbps, ch, tones, noise);
        EXPECT_GE(tones, c.tones_floor) << ch;
        EXPECT_GE(noise, c.noise_floor) << ch;
        // Each channel's tones come back in their own channel only.
        for (std::uint32_t other = 0; other < c.channels; ++other) {
            if (other == ch) continue;
            EXPECT_LT(projection_db(planar[ch], d.channels[other], 1536, k_half - 1536),
                      projection_db(planar[ch], d.channels[ch], 1536, k_half - 1536) - 30.0)
                << ch << " -> " << other;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Ac3LayoutEncode,
                         ::testing::Values(LayoutCase{1, 448, 89.0, 85.0}, LayoutCase{1, 192, 89.0, 55.0},
                                           LayoutCase{1, 96, 89.0, 21.0}, LayoutCase{6, 448, 84.0, 18.0},
                                           LayoutCase{6, 192, 32.0, 4.5}, LayoutCase{6, 96, 9.0, 0.6}));

// Stereo with coupling-friendly highs, a transient and tones: every switch of
// the coding core has work to do.
std::vector<std::vector<double>> busy_stereo(std::size_t frames) {
    std::vector<double> left = two_tones(frames, 0.4);
    const std::vector<double> highs = bandpassed_noise(frames, 0.3, 4000.0, 16000.0, 3);
    std::vector<double> right = lowpassed_noise(frames, 0.3, 6000.0, 4);
    for (std::size_t n = 0; n < frames; ++n) {
        left[n] += highs[n];
        right[n] += 0.7 * highs[n];
        if (n > frames / 2 && n < frames / 2 + 400) left[n] += 0.4 * ((n / 7) % 2 ? 1 : -1);
    }
    return {left, right};
}

TEST(Ac3Determinism, OutputsAreByteIdenticalAcrossRunsProbeModesProcessorPathsAndContainers) {
    TempDir dir;
    const std::string wav = dir.file("in.wav");
    write_wav_24(wav, busy_stereo(30000));
    const std::string flac = dir.file("in.flac");
    const bool have_flac = tq::testing::have_tool("flac") && tq::testing::encode_flac_with_tool(wav, flac).exit_code == 0;
    for (const char* kbps : {"192", "448"}) {
        auto encode = [&](const std::string& input, const std::string& name,
                          const tq::testing::ProcessOptions& options = {}) {
            const std::string out = dir.file(name + "_" + kbps + ".ac3");
            const auto r = test::run_tq_ac3({input, out, "--no-streaming", "--bitrate", kbps}, options);
            EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
            return read_file_bytes(out);
        };
        tq::testing::ProcessOptions plain;
        plain.unset_env = {"TQAC3_FULL_PACK_PROBES", "TQAC3_DENSE_MDCT", "GLIBC_TUNABLES"};
        const auto reference = encode(wav, "plain", plain);
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(encode(wav, "again", plain), reference) << kbps;
        tq::testing::ProcessOptions probes = plain;
        probes.env = {{"TQAC3_FULL_PACK_PROBES", "1"}};
        EXPECT_EQ(encode(wav, "probes", probes), reference) << kbps;
        tq::testing::ProcessOptions baseline = plain;
        baseline.env = {{"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"}};
        EXPECT_EQ(encode(wav, "baseline", baseline), reference) << kbps;
        if (have_flac) {
            EXPECT_EQ(encode(flac, "flac", plain), reference) << kbps;
        }
    }
    if (!have_flac) GTEST_SKIP() << "flac is not installed: FLAC input not compared";
}

TEST(Ac3Determinism, DenseTransformCodesWithinHalfADecibelOfTheFastOne) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const auto planar = busy_stereo(30000);
    const std::string wav = dir.file("in.wav");
    write_wav_24(wav, planar);
    std::vector<double> snr;
    for (const char* dense : {"0", "1"}) {
        tq::testing::ProcessOptions options;
        options.env = {{"TQAC3_DENSE_MDCT", dense}};
        const std::string out = dir.file(std::string("dense") + dense + ".ac3");
        const auto r = test::run_tq_ac3({wav, out, "--no-streaming", "--bitrate", "192"}, options);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Decoded d = decode_ac3(out, 2);
        ASSERT_TRUE(d.ok) << d.errors;
        snr.push_back(channel_snr_db(planar[0], d.channels[0]));
        snr.push_back(channel_snr_db(planar[1], d.channels[1]));
    }
    EXPECT_NEAR(snr[0], snr[2], 0.5);
    EXPECT_NEAR(snr[1], snr[3], 0.5);
}

TEST(Ac3Failures, FiveOneAtTheLowestRateAndAFullDiskFailWithExitTwo) {
    TempDir dir;
    std::vector<std::vector<double>> planar;
    for (int ch = 0; ch < 6; ++ch) planar.push_back(lowpassed_noise(4000, 0.5, 12000.0, 50 + ch));
    const std::string five_one = dir.file("51.wav");
    write_wav_24(five_one, planar);
    const auto low = test::run_tq_ac3({five_one, dir.file("low.ac3"), "--no-streaming", "--bitrate", "32"});
    EXPECT_EQ(low.exit_code, 2);
    EXPECT_EQ(low.err, "Error: AC-3 bitrate too low for 5.1 output: 32 kbps (lowest usable: 64 kbps)\n");
    EXPECT_FALSE(tq::testing::file_exists(dir.file("low.ac3")));

    const std::string stereo = dir.file("stereo.wav");
    write_wav_24(stereo, busy_stereo(8000));
    const auto full = test::run_tq_ac3({stereo, "/dev/full", "--no-streaming"});
    EXPECT_EQ(full.exit_code, 2);
    EXPECT_EQ(full.err, "Error: Failed while writing AC-3 output: No space left on device\n");
    EXPECT_EQ(full.out.find("Output"), std::string::npos) << full.out;
}

}  // namespace
}  // namespace tq::ac3::testing
