// Which other codings a frame's short blocks are given: to the top only
// where the onset blocks hold content above the coded bandwidth within 15 dB
// of their whole content; with the onset paid for by the frame only where
// it follows quiet, the blocks about as loud as the onset keeping its steps.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ac3/analysis/mdct.h"
#include "ac3/encoder/switch_trial.h"

namespace tq::ac3 {
namespace {

struct Onset {
    std::array<BlockAnalysis, 6> blocks;
    AnalysedSpectrum analysed;
    FramePlan plan;
};

// Two channels coded up to coefficient 157, block 2 switched (block 3 after
// it): each coefficient below 157 in blocks 2 and 3 at unit energy, each of
// the 96 above at `above_db` under the 157 below it taken together, so that
// the content above the end is `above_db` under the whole below it. Block 0,
// long and not after a switch, holds loud content above the end that does
// not count.
Onset onset(double above_db) {
    Onset o;
    o.plan.endmant = {157, 157};
    const double above = std::sqrt(157.0 * std::pow(10.0, above_db / 10.0) / 96.0);
    for (std::size_t b = 0; b < 6; ++b) {
        o.blocks[b].block_switch.assign(2, b == 2 ? 1 : 0);
        o.blocks[b].after_short_block = b == 3;
        o.analysed[b].assign(2, Coefficients256{});
        for (std::uint32_t ch = 0; ch < 2; ++ch) {
            for (std::uint32_t k = 0; k < 256; ++k) {
                const bool onset_block = b == 2 || b == 3;
                if (k < 157) o.analysed[b][ch][k] = onset_block ? 1.0 : 0.0;
                if (k >= 157 && k < 253) o.analysed[b][ch][k] = onset_block ? above : (b == 0 ? 10.0 : 0.0);
            }
        }
    }
    return o;
}

TEST(Ac3SwitchTrial, OnsetReachesPastTheEndFrom15DbUnderItsWholeContent) {
    // The content above the end against the whole (below and above it):
    // 14.7 dB under the content below is 14.84 dB under the whole, 15.3 dB
    // under it 15.43.
    for (const double above_db : {-14.7, -15.3}) {
        const Onset o = onset(above_db);
        EXPECT_EQ(onset_reaches_past_the_end(o.blocks, o.analysed, o.plan, 2), above_db > -15.0)
            << above_db << " dB above the end";
    }
    // Each channel's own end: channel 1 coded to the top has nothing above it.
    Onset o = onset(-14.7);
    o.plan.endmant = {157, 253};
    EXPECT_FALSE(onset_reaches_past_the_end(o.blocks, o.analysed, o.plan, 2));
    // A silent frame reaches nowhere.
    Onset silent = onset(-14.7);
    for (auto& block : silent.analysed) {
        for (auto& channel : block) channel.fill(0.0);
    }
    EXPECT_FALSE(onset_reaches_past_the_end(silent.blocks, silent.analysed, silent.plan, 2));
}

// A frame's span over two channels with the given blocks switched (the
// block after each marked as following one): each 256-sample stretch held at
// a level (energy a sample, dB; kSilent for none), stretch 0 the samples
// before block 0's own and stretch b + 1 block b's.
constexpr double kSilent = -1000.0;

struct SpanFrame {
    std::array<BlockAnalysis, 6> blocks;
    std::vector<std::vector<double>> signal;
};

SpanFrame span_frame(const std::vector<std::size_t>& switched, const std::array<double, 7>& stretch_db) {
    SpanFrame f;
    for (const std::size_t b : switched) f.blocks[b].block_switch.assign(2, 1);
    for (std::size_t b = 0; b < 6; ++b) {
        if (f.blocks[b].block_switch.empty()) f.blocks[b].block_switch.assign(2, 0);
        f.blocks[b].after_short_block = b > 0 && f.blocks[b - 1].block_switch[0] != 0;
    }
    f.signal.assign(2, std::vector<double>(k_trial_span, 0.0));
    for (std::size_t s = 0; s < 7; ++s) {
        const double a = stretch_db[s] == kSilent ? 0.0 : std::pow(10.0, stretch_db[s] / 20.0);
        for (std::vector<double>& x : f.signal) {
            for (std::size_t n = 256 * s; n < 256 * s + 256; ++n) x[n] = n % 2 == 0 ? a : -a;
        }
    }
    return f;
}

// The onset follows quiet where the 256 samples before its first short
// block lie 20 dB under that block and the one after it together.
TEST(Ac3SwitchTrial, OnsetFollowsQuietFrom20DbUnderIt) {
    struct QuietRow {
        std::string what;
        std::vector<std::size_t> switched;
        std::array<double, 7> stretch_db;
        bool follows_quiet;
    };
    // Block 2 switched at 0 dB, the block after it silent: the samples
    // before it count against 0 dB.
    const std::vector<QuietRow> rows = {
        {"19.7 dB under", {2}, {0.0, 0.0, -19.7, 0.0, kSilent, 0.0, 0.0}, false},
        {"20.3 dB under", {2}, {0.0, 0.0, -20.3, 0.0, kSilent, 0.0, 0.0}, true},
        {"the block after counted", {2}, {0.0, 0.0, -20.3, -3.0, -3.0, 0.0, 0.0}, true},
        {"the block two after not counted", {2}, {0.0, 0.0, -20.3, -10.0, -10.0, 10.0, 0.0}, false},
        {"silence before", {2}, {0.0, 0.0, kSilent, 0.0, kSilent, 0.0, 0.0}, true},
        {"the last block switched", {5}, {0.0, 0.0, 0.0, 0.0, 0.0, -20.3, 0.0}, true},
        {"the first block switched", {0}, {-20.3, 0.0, kSilent, 0.0, 0.0, 0.0, 0.0}, true},
        // Quiet before block 4, not before block 1.
        {"the first short block judged", {1, 4}, {0.0, -10.0, 0.0, 0.0, -40.0, 0.0, 0.0}, false},
        {"no block switched", {}, {kSilent, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, false},
        {"all silent", {2}, {kSilent, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent}, false},
    };
    for (const QuietRow& r : rows) {
        const SpanFrame f = span_frame(r.switched, r.stretch_db);
        EXPECT_EQ(onset_follows_quiet(f.blocks, f.signal), r.follows_quiet) << r.what;
    }
    // By stretch: an onset in the signal's second stretch (the span led by
    // the frame before's last samples), the first before it.
    const SpanFrame led = span_frame({}, {-20.3, 0.0, kSilent, 0.0, 0.0, 0.0, 0.0});
    EXPECT_TRUE(onset_follows_quiet(led.signal, 1));
    EXPECT_FALSE(onset_follows_quiet(span_frame({}, {-19.7, 0.0, kSilent, 0.0, 0.0, 0.0, 0.0}).signal, 1));
    EXPECT_FALSE(onset_follows_quiet(led.signal, 0));  // nothing before the first stretch
}

// Blocks away from the onset within 3 dB of its loudest block, or louder,
// are as loud as it; the blocks around the onset and quieter blocks are not.
// Where every other block is as loud or silent (its window, this block's
// samples and the block's before, holds nothing), none is left to pay and
// there are none.
TEST(Ac3SwitchTrial, BlocksWithin3DbOfTheOnsetAreAsLoudAsIt) {
    // Block 2 switched at -6 dB, block 3 after it at 0 dB (the loudest).
    const SpanFrame f = span_frame({2}, {-50.0, -2.7, -3.3, -6.0, 0.0, 6.0, -40.0});
    const std::optional<std::array<bool, 6>> loud = blocks_as_loud_as_the_onset(f.blocks, f.signal);
    ASSERT_TRUE(loud.has_value());
    const std::array<bool, 6> expected = {true, false, false, false, true, false};
    for (std::size_t b = 0; b < 6; ++b) EXPECT_EQ((*loud)[b], expected[b]) << "block " << b;

    // Blocks 0 and 1 silent, 4 and 5 as loud as the onset.
    const SpanFrame none = span_frame({2}, {kSilent, kSilent, kSilent, 0.0, -6.0, -1.0, -2.0});
    EXPECT_FALSE(blocks_as_loud_as_the_onset(none.blocks, none.signal).has_value());
    // Block 0 as loud as the onset; block 1's own samples silent, but its
    // window reaches into block 0's: block 1 pays.
    const SpanFrame window = span_frame({2}, {kSilent, 0.0, kSilent, 0.0, -6.0, -1.0, -2.0});
    EXPECT_TRUE(blocks_as_loud_as_the_onset(window.blocks, window.signal).has_value());
}

// The switch decision reads the signal's band energies from the long
// transforms the frame's analysis already made of each block: they must be
// bit for bit the transforms of the frame's signal over each block's 512
// samples, in every channel, at the start of the audio (zeros before it),
// inside it and at its end (zeros after it).
TEST(Ac3SwitchTrial, AnalysisLongTransformsAreThoseOfTheFrameSignal) {
    for (const std::uint32_t channels : {2u, 6u}) {
        PcmAudio audio;
        audio.sample_rate = 48000;
        audio.channels = channels;
        audio.layout = channels == 6 ? kLayout51 : kLayoutStereo;
        const std::size_t frames = 3000;
        audio.samples.resize(frames * channels);
        for (std::size_t n = 0; n < frames; ++n) {
            for (std::uint32_t ch = 0; ch < channels; ++ch) {
                const double t = static_cast<double>(n) / 48000.0;
                const double click = (n % 700) < 40 ? 0.5 * std::sin(0.9 * static_cast<double>(n)) : 0.0;
                audio.samples[n * channels + ch] =
                    static_cast<float>(0.2 * std::sin(2.0 * M_PI * (300.0 + 211.0 * ch) * t) + click);
            }
        }
        for (const std::uint64_t first_block : {0u, 5u, 7u}) {
            std::array<BlockAnalysis, 6> blocks;
            std::array<std::vector<std::uint8_t>, 6> detected;
            analyse_blocks_long(audio, first_block, true, true, blocks, detected);
            const std::vector<std::vector<double>> signal = frame_signal(audio, first_block);
            ASSERT_EQ(signal.size(), blocks[0].coefficients.size());
            for (std::size_t b = 0; b < 6; ++b) {
                for (std::size_t ch = 0; ch < signal.size(); ++ch) {
                    const Coefficients256 c =
                        mdct_long_fast(std::span<const double, 512>(signal[ch].data() + 256 * b, 512));
                    EXPECT_EQ(std::memcmp(c.data(), blocks[b].coefficients[ch].data(), sizeof c), 0)
                        << channels << " channels, first block " << first_block << ", block " << b << ", channel "
                        << ch;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tq::ac3
