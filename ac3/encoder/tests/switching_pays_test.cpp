// Short blocks only where they pay for themselves: speech whose sibilants and
// stops switch blocks while voiced sound carries on decodes as well as the
// same encode without block switching (band by band, window by window, in
// its error peak and in the top octave); clicks over near-silence keep the
// pre-echo their short blocks take out, and over a quiet tone their worst
// window is far better than coded long; and a 5.1 frame whose switched
// blocks cannot carry their exponent sets even at the lowest SNR offset is
// still coded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>
#include <string>
#include <vector>

#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/input/wav_file_reader.h"
#include "ac3/testing/tq_ac3_process.h"
#include "testing/judges.h"
#include "testing/quality_judge.h"
#include "testing/signals.h"
#include "testing/speech_signal.h"
#include "testing/temp_dir.h"

namespace tq::ac3::testing {
namespace {

using tq::testing::ChannelQuality;
using tq::testing::describe_quality;
using tq::testing::TempDir;

Ac3EncoderOptions options_at(std::uint32_t kbps, bool switching) {
    Ac3EncoderOptions o;
    o.bitrate_kbps = kbps;
    o.block_switching = switching ? 1 : 0;
    return o;
}

// Default and --no-block-switching encodes of the same stereo input, judged
// as a listener would (12 ms windows above `silence_dbfs`).
struct Pair {
    std::vector<ChannelQuality> on, off;
};

Pair encode_both_ways(const std::vector<std::vector<double>>& planar, std::uint32_t kbps, TempDir& dir,
                      double silence_dbfs = -50.0) {
    Pair p;
    tq::testing::QualityOptions judge;
    judge.delay = k_decoder_delay;
    judge.skip = 256;
    judge.silence_dbfs = silence_dbfs;
    for (const bool switching : {true, false}) {
        const std::string path = dir.file(std::to_string(kbps) + (switching ? "on.ac3" : "off.ac3"));
        const Decoded d = encode_and_decode(make_audio(planar, kLayoutStereo), options_at(kbps, switching), path);
        EXPECT_TRUE(d.ok) << path << ": " << d.errors;
        (switching ? p.on : p.off) = tq::testing::judge_channels(planar, d.channels, 48000.0, judge);
    }
    return p;
}

// Speech against the same encode without block switching: whole SNR and the
// 0-2, 2-4 and 4-7 kHz bands within 1.5 dB, the error peak at most twice as
// large, at most 1 % of the windows 10 dB or more below and none 20 dB
// below, 15-20 kHz at most 3 dB worse.
void expect_speech_as_good_as_long(const std::vector<std::vector<double>>& planar, std::uint32_t kbps,
                                   const std::string& name, TempDir& dir) {
    const Pair p = encode_both_ways(planar, kbps, dir);
    if (p.on.size() != planar.size() || p.off.size() != planar.size()) return;
    for (std::size_t c = 0; c < planar.size(); ++c) {
        const ChannelQuality& on = p.on[c];
        const ChannelQuality& off = p.off[c];
        const std::string where = name + " at " + std::to_string(kbps) + " kbit/s, channel " + std::to_string(c);
        int below_10 = 0, below_20 = 0;
        for (std::size_t w = 0; w < on.window_snr_db.size() && w < off.window_snr_db.size(); ++w) {
            below_10 += on.window_snr_db[w] <= off.window_snr_db[w] - 10.0;
            below_20 += on.window_snr_db[w] <= off.window_snr_db[w] - 20.0;
        }
        std::printf("%s: windows 10 dB below %d (20 dB below %d) of %zu\n    default %s\n    long    %s\n",
                    where.c_str(), below_10, below_20, on.window_snr_db.size(), describe_quality(on).c_str(),
                    describe_quality(off).c_str());
        EXPECT_GE(on.snr_db, off.snr_db - 1.5) << where;
        for (std::size_t b = 0; b < 3; ++b) EXPECT_GE(on.band_snr_db[b], off.band_snr_db[b] - 1.5) << where << " band " << b;
        EXPECT_GE(on.band_snr_db[5], off.band_snr_db[5] - 3.0) << where << ", 15-20 kHz";
        EXPECT_LE(on.error_peak, 2.0 * off.error_peak) << where;
        EXPECT_LE(below_10, static_cast<int>(on.window_snr_db.size() / 100)) << where;
        EXPECT_EQ(below_20, 0) << where;
    }
}

// Our own sentence (sibilant_speech: an "s" that comes in within half a
// millisecond over a loud vowel, stops inside words), the same in both
// channels, 1 s. Before short blocks had to pay, 3 s of it lost 20 dB at
// 0-2 kHz in its switched frames at 448 kbit/s (64.0 against 84.3 dB for the
// whole) and 2 dB at 96.
class Ac3ShortBlocksPaySpeech : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Ac3ShortBlocksPaySpeech, SibilantSpeechDecodesAsWellAsLongBlocks) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::vector<double> speech = tq::testing::sibilant_speech(48000.0, 48000, 0.5);
    expect_speech_as_good_as_long({speech, speech}, GetParam(), "sibilant speech", dir);
}

// A synthesized sentence full of fricatives and plosives, from espeak-ng,
// made in the test and brought to 48 kHz by our own interpolation. Before,
// on a longer sentence: at 192 kbit/s 100 of 1094 windows 10 dB below the
// long encode (35 of them 20 dB), error peak 0.091 against 0.005, 0-2 kHz
// 48.2 against 56.3 dB; at 448 kbit/s whole SNR 73.6 against 86.6 dB.
TEST_P(Ac3ShortBlocksPaySpeech, SynthesizedSentenceDecodesAsWellAsLongBlocks) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TQ_REQUIRE_TOOL("espeak-ng");
    TempDir dir;
    const std::string wav = dir.file("sentence.wav");
    const auto made = tq::testing::run_process({"espeak-ng", "-w", wav, "She sells six fish."});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const PcmAudio spoken = read_wav_file(wav);
    ASSERT_GT(spoken.frame_count(), 0u);
    std::vector<double> mono(spoken.frame_count());
    for (std::size_t n = 0; n < mono.size(); ++n) mono[n] = spoken.samples[n * spoken.channels];
    const std::vector<double> speech = tq::testing::interpolate_to_48k(mono, spoken.sample_rate);
    expect_speech_as_good_as_long({speech, speech}, GetParam(), "espeak-ng sentence", dir);
}

INSTANTIATE_TEST_SUITE_P(Rates, Ac3ShortBlocksPaySpeech, ::testing::Values(96u, 192u, 448u));

// Clicks (full-band noise bursts decaying over 6 ms, at -1 dBFS) over a
// floor 90 dB down, each 8 to 20 samples into its audio block, in both
// channels. Their short blocks keep the error out of the 256 samples before
// the onset's block, which a long transform fills with the click's coding
// noise. At 192 kbit/s two of the four frames keep them (in the other two the
// short coding's worst window is no better than the long one's) and no judged
// window is worse than without switching; at 448 kbit/s every click keeps
// them, its worst window (in a click's decay, which masks it) within 3 dB of
// long's. Measured (pre-echo summed over the clicks; worst window): 192
// kbit/s default -12.8 dB, 1.2 dB; long -2.5 dB, 1.1 dB; 448 kbit/s -68.7 dB,
// 24.6 dB; long -28.3 dB, 26.9 dB.
TEST(Ac3ShortBlocksPay, ClicksOverNearSilenceKeepTheirShortBlocks) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::size_t frames = 44000;
    std::vector<double> x = tq::testing::white_noise(frames, 3e-5, 11);
    const std::vector<double> burst = lowpassed_noise(frames, 1.0, 20000.0, 13);
    std::vector<std::size_t> block_starts;
    for (std::size_t k = 0;; ++k) {
        const std::size_t start = 256 * (19 + 47 * k);
        const std::size_t onset = start + 8 + 4 * k;
        if (onset + 2000 > frames) break;
        block_starts.push_back(start);
        for (std::size_t n = 0; n < 2000; ++n) x[onset + n] += 0.89 * burst[onset + n] * std::exp(-double(n) / 300.0);
    }
    const std::vector<std::vector<double>> planar = {x, x};
    struct Case {
        std::uint32_t kbps;
        double pre_echo_gain_db;      // at least this much less pre-echo than long
        double worst_window_loss_db;  // at most this much below long's worst window
    };
    for (const Case& c : {Case{192, 9.5, 0.5}, Case{448, 30.0, 3.0}}) {
        const std::uint32_t kbps = c.kbps;
        double pre_echo[2] = {0.0, 0.0};
        std::vector<ChannelQuality> quality[2];
        for (const bool switching : {true, false}) {
            const std::string path = dir.file(std::to_string(kbps) + (switching ? "on.ac3" : "off.ac3"));
            const Decoded d = encode_and_decode(make_audio(planar, kLayoutStereo), options_at(kbps, switching), path);
            ASSERT_TRUE(d.ok) << path << ": " << d.errors;
            for (std::size_t start : block_starts) {
                for (std::size_t n = start - 256; n < start; ++n) {
                    const double e = d.channels[0][n + k_decoder_delay] - x[n];
                    pre_echo[switching ? 0 : 1] += e * e;
                }
            }
            tq::testing::QualityOptions judge;
            judge.delay = k_decoder_delay;
            judge.skip = 256;
            judge.silence_dbfs = -50.0;
            quality[switching ? 0 : 1] = tq::testing::judge_channels(planar, d.channels, 48000.0, judge);
        }
        const double on_db = 10.0 * std::log10(pre_echo[0] + 1e-30);
        const double off_db = 10.0 * std::log10(pre_echo[1] + 1e-30);
        std::printf("%u kbit/s: pre-echo default %.1f dB, long %.1f dB\n    default %s\n    long    %s\n", kbps, on_db,
                    off_db, describe_quality(quality[0][0]).c_str(), describe_quality(quality[1][0]).c_str());
        EXPECT_LE(on_db, off_db - c.pre_echo_gain_db) << kbps;
        EXPECT_GE(quality[0][0].worst_window_snr_db, quality[1][0].worst_window_snr_db - c.worst_window_loss_db) << kbps;
    }
}

// 5.1 with a transient in every channel every 0.25 s, without exponent
// adaptation, at 96 and 112 kbit/s: a switched frame's short runs cost more
// exponent sets than the frame can carry even at the lowest SNR offset, and
// is planned again with one set a channel; every frame is written and
// decodes strictly.
TEST(Ac3ShortBlocksPay, SurroundTransientsWithoutExponentAdaptationStillFit) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::size_t frames = 36000;
    std::vector<std::vector<double>> planar;
    for (int ch = 0; ch < 6; ++ch) {
        std::vector<double> x = lowpassed_noise(frames, 0.05, 15000.0, 60 + ch);
        const std::vector<double> burst = lowpassed_noise(frames, 0.9, 15000.0, 70 + ch);
        for (std::size_t onset = 6000; onset < frames; onset += 12000) {
            for (std::size_t n = onset; n < std::min(frames, onset + 3000); ++n) {
                x[n] += burst[n] * std::exp(-double(n - onset) / 600.0);
            }
        }
        planar.push_back(std::move(x));
    }
    const std::string wav = dir.file("in.wav");
    write_wav_24(wav, planar);
    for (const char* kbps : {"96", "112"}) {
        const std::string out = dir.file(std::string("out") + kbps + ".ac3");
        const auto r = test::run_tq_ac3({wav, out, "--no-streaming", "--no-exponent-adaptation", "--bitrate", kbps});
        ASSERT_EQ(r.exit_code, 0) << kbps << ": " << r.err;
        const Decoded d = decode_ac3(out, 6);
        EXPECT_TRUE(d.ok) << kbps << ": " << d.errors;
        EXPECT_GE(d.channels.empty() ? 0 : d.channels[0].size(), frames) << kbps;
    }
}

// Clicks over near-silence as a listener judges them: a 997 Hz tone at
// -59 dBFS (just above the judge's -60 dBFS window threshold) with five
// clicks (full-band noise bursts from -1 dBFS decaying over 6 ms, 8 to 24
// samples into their blocks), in both channels. Coded long, each click's
// coding noise fills the quiet 256 samples before it; its short blocks keep
// it out, and the extra error they cost lies under the click. Two
// placements of the clicks in their frames (every 37 blocks from block 15,
// 1 s; every 28, 0.75 s), each at the rate where short blocks weighed by
// their absolute error alone lost: the worst 12 ms window, default against
// --no-block-switching, measured 0.6 against -21.8 dB at 192 kbit/s (-21.8
// before) and 19.4 against -1.9 dB at 448 kbit/s (-1.9 before; the other
// placement gives 17.5 against 2.0 dB). A click later in its block keeps
// the pre-echo of its own half block either way.
TEST(Ac3ShortBlocksPay, ClicksOverNearSilenceImproveTheWorstWindow) {
    TQ_REQUIRE_TOOL("ffmpeg");
    struct Case {
        std::uint32_t kbps;
        std::size_t block_spacing;
        std::size_t frames;
        double least_gain_db;  // the worst window at least this much better than long
    };
    for (const Case& c : {Case{192, 37, 48000, 20.0}, Case{448, 28, 36000, 18.0}}) {
        TempDir dir;
        std::vector<double> x = tq::testing::sine(997.0, 48000.0, c.frames, 0.0016);
        const std::vector<double> burst = lowpassed_noise(c.frames, 1.0, 20000.0, 23);
        for (std::size_t k = 0; k < 5; ++k) {
            const std::size_t onset = 256 * (15 + c.block_spacing * k) + 8 + 4 * k;
            for (std::size_t n = 0; n < 3000; ++n) {
                x[onset + n] += 0.89 * burst[onset + n] * std::exp(-double(n) / 300.0);
            }
        }
        const Pair p = encode_both_ways({x, x}, c.kbps, dir, -60.0);
        ASSERT_EQ(p.on.size(), 2u);
        ASSERT_EQ(p.off.size(), 2u);
        const double worst[2] = {std::min(p.on[0].worst_window_snr_db, p.on[1].worst_window_snr_db),
                                 std::min(p.off[0].worst_window_snr_db, p.off[1].worst_window_snr_db)};
        std::printf("%u kbit/s: worst window default %.1f dB, long %.1f dB\n", c.kbps, worst[0], worst[1]);
        EXPECT_GE(worst[0], worst[1] + c.least_gain_db) << c.kbps << " kbit/s";
    }
}

}  // namespace
}  // namespace tq::ac3::testing
