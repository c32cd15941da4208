#include "ac3/encoder/switch_candidates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ac3/encoder/frame_encoder.h"
#include "ac3/encoder/tests/ac3_round_trip.h"
#include "testing/onset_signals.h"

namespace tq::ac3 {
namespace {

constexpr std::size_t k_span = 1792;

std::vector<double> bed(double dbfs) {
    std::vector<double> x(k_span);
    const double a = dbfs < -300.0 ? 0.0 : std::pow(10.0, dbfs / 20.0);  // below: digital silence
    for (std::size_t n = 0; n < k_span; ++n) x[n] = a * std::sin(2.0 * M_PI * 330.0 * double(n) / 48000.0);
    return x;
}

void add_click(std::vector<double>& x, std::size_t at, double dbfs) {
    const double a = std::pow(10.0, dbfs / 20.0);
    std::uint32_t s = 5;
    for (std::size_t n = at; n < x.size() && n < at + 400; ++n) {
        s = s * 1664525u + 1013904223u;
        x[n] += a * std::exp(-double(n - at) / 130.0) * (double(s >> 8) / double(1u << 23) - 1.0);
    }
}

// A click anywhere in a block's own 256 samples marks that block, in its own
// channel only, over a bed or digital silence (one in a block's last
// sample, whose first stretch holds little of it, may mark the block after
// it instead, or as well over silence, where its next samples rise again
// over that one; the frame's last sample marks nothing); a steady bed marks
// nothing.
TEST(Ac3SwitchCandidates, OnsetsAtEveryPositionOfEveryBlockPerChannel) {
    for (std::size_t block = 0; block < 6; ++block) {
        for (const std::size_t position : {0u, 16u, 37u, 126u, 200u, 250u, 255u}) {
            for (const double bed_dbfs : {-48.0, -400.0}) {
                std::vector<std::vector<double>> signal = {bed(bed_dbfs), bed(bed_dbfs)};
                add_click(signal[1], 256 * (block + 1) + position, -30.0);
                const BlockSwitches s = onset_blocks(signal);
                const std::string where =
                    "click in block " + std::to_string(block) + " at " + std::to_string(position) + " over " +
                    std::to_string(bed_dbfs) + " dBFS";
                for (std::size_t b = 0; b < 6; ++b) {
                    EXPECT_EQ(s[b][0], 0) << where;
                    const bool last_sample = position == 255 && (b == block || b == block + 1);
                    if (!last_sample) {
                        EXPECT_EQ(s[b][1], b == block ? 1 : 0) << where << ": block " << b;
                    }
                }
                if (position == 255 && block < 5) {
                    EXPECT_TRUE(s[block][1] != 0 || s[block + 1][1] != 0) << where;
                }
            }
        }
    }
    EXPECT_FALSE(any_switch(onset_blocks({bed(-10.0), bed(-20.0)})));
}

TEST(Ac3SwitchCandidates, CandidatesAsValues) {
    const std::vector<std::vector<double>> steady = {bed(-20.0), bed(-20.0)};
    BlockSwitches none;
    for (auto& b : none) b.assign(2, 0);
    // No onset: the long coding alone, nothing else to price.
    ASSERT_EQ(switch_candidates(none, steady, true).size(), 1u);
    EXPECT_EQ(candidate_name(switch_candidates(none, steady, true)[0]), "long");
    // The detectors' blocks, coded every way: runs to the rate's end or the
    // top, steps from unused bits or paid by the frame.
    BlockSwitches detected = none;
    detected[3] = {1, 1};
    const std::vector<SwitchCandidate> all = switch_candidates(detected, steady, true);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(candidate_name(all[1]), "detectors[0:3 1:3]");
    EXPECT_EQ(candidate_name(all[4]), "detectors[0:3 1:3]+top+paid");
    EXPECT_EQ(switch_candidates(detected, steady, false).size(), 3u);
    // After an onset the frame before kept long blocks around: long blocks
    // with the first block following it, its steps from the unused bits or
    // paid for by the frame; not where the detectors switch blocks.
    const std::vector<SwitchCandidate> after = switch_candidates(none, steady, true, true);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(candidate_name(after[1]), "long+follows-onset");
    EXPECT_EQ(candidate_name(after[2]), "long+follows-onset+paid");
    EXPECT_EQ(switch_candidates(detected, steady, true, true).size(), 5u);
    std::vector<std::vector<double>> clicked = steady;
    clicked[0] = bed(-48.0);
    add_click(clicked[0], 256 * 3 + 200, -30.0);
    // A click the detectors missed adds its blocks, every channel switched
    // together, and its channel's blocks alone.
    const std::vector<SwitchCandidate> with_onset = switch_candidates(none, clicked, false);
    ASSERT_EQ(with_onset.size(), 5u);
    EXPECT_EQ(candidate_name(with_onset[1]), "onsets-together[0:2 1:2]");
    EXPECT_EQ(candidate_name(with_onset[3]), "onsets[0:2]");
    // Where the detectors found the same blocks, only the channel's own
    // blocks are added to theirs.
    BlockSwitches same = none;
    same[2] = {1, 1};
    EXPECT_EQ(switch_candidates(same, clicked, false).size(), 5u);
}

// The trace names each candidate of a frame with a click, its D and the
// one kept, and leaves the frame's bytes as they were.
TEST(Ac3SwitchCandidates, TraceWritesTheCandidatesAndKeepsTheBytes) {
    std::vector<std::vector<double>> planar = {std::vector<double>(3 * 1536, 0.0), std::vector<double>(3 * 1536, 0.0)};
    for (std::size_t n = 0; n < planar[0].size(); ++n) {
        planar[0][n] = planar[1][n] = 0.004 * std::sin(2.0 * M_PI * 330.0 * double(n) / 48000.0);
    }
    add_click(planar[0], 1536 + 256 * 3 + 200, -6.0);
    add_click(planar[1], 1536 + 256 * 3 + 200, -6.0);
    const PcmAudio audio = testing::make_audio(planar, kLayoutStereo);
    ::unsetenv("TQAC3_TRACE_SWITCH");
    const std::vector<std::uint8_t> plain = encode_frame(audio, 1, 448, -31, 2, true, true, true, true, true);
    ::setenv("TQAC3_TRACE_SWITCH", "1", 1);
    ::testing::internal::CaptureStderr();
    const std::vector<std::uint8_t> traced = encode_frame(audio, 1, 448, -31, 2, true, true, true, true, true);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ::unsetenv("TQAC3_TRACE_SWITCH");
    EXPECT_EQ(traced, plain);
    EXPECT_NE(trace.find("| long D "), std::string::npos) << trace;
    EXPECT_NE(trace.find("detectors[0:3 1:3] D "), std::string::npos) << trace;
    EXPECT_NE(trace.find("least D: "), std::string::npos) << trace;
    EXPECT_NE(trace.find("kept: "), std::string::npos) << trace;
    EXPECT_EQ(trace.find("kept: ?"), std::string::npos) << trace;
    // With the click in L alone, R's short blocks do not pay: the frame
    // keeps L's alone, the candidate of L's own onset.
    std::vector<std::vector<double>> one = planar;
    for (std::size_t n = 0; n < one[1].size(); ++n) one[1][n] = 0.004 * std::sin(2.0 * M_PI * 330.0 * double(n) / 48000.0);
    ::setenv("TQAC3_TRACE_SWITCH", "1", 1);
    ::testing::internal::CaptureStderr();
    encode_frame(testing::make_audio(one, kLayoutStereo), 1, 448, -31, 2, true, true, true, true, true);
    const std::string alone = ::testing::internal::GetCapturedStderr();
    ::unsetenv("TQAC3_TRACE_SWITCH");
    EXPECT_NE(alone.find("kept: onsets[0:3]\n"), std::string::npos) << alone;
}

// Whichever coding a frame keeps, its bytes are those of the same
// candidate coded afresh on its own (the trace codes each so): the frame's
// codings share their blocks and plans, and the one kept is packed from
// what it shares (a coding fitted before the frame's blocks were planned
// again for another, the onset paid by the frame, the runs to the top,
// channels switched apart, the first block following the onset before).
// Clicks at every position of every block, stereo and 5.1, the surrounds
// also 10 ms late, and drum hits.
TEST(Ac3SwitchCandidates, EveryKeptCodingIsOneOfTheCandidatesCodedAfresh) {
    struct Case {
        int channels;
        std::uint32_t kbps;
        bool late_surrounds;
        bool drums = false;
    };
    const Case cases[] = {{2, 192, false}, {6, 448, false}, {6, 192, true}, {6, 448, true}, {6, 192, false, true}};
    std::string kept_names;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.kbps) + " kbit/s" +
                     (c.late_surrounds ? ", surrounds late" : "") + (c.drums ? ", drums" : ""));
        tq::testing::OnsetSignal clicks = c.drums ? tq::testing::drum_kit_over_pad(c.channels)
                                                  : tq::testing::clicks_over_bed(c.channels, -48.0);
        if (c.late_surrounds) tq::testing::delay_surrounds(clicks, 480);
        const PcmAudio audio = testing::make_audio(clicks.planar, c.channels == 6 ? kLayout51 : kLayoutStereo);
        ::setenv("TQAC3_TRACE_SWITCH", "1", 1);
        ::testing::internal::CaptureStderr();
        SwitchHistory history;
        // The first 24 onsets.
        for (std::uint64_t frame = 0; frame < 48; ++frame) {
            encode_frame(audio, frame, c.kbps, -31, std::uint32_t(c.channels), true, true, true, true, true, &history);
        }
        const std::string trace = ::testing::internal::GetCapturedStderr();
        ::unsetenv("TQAC3_TRACE_SWITCH");
        EXPECT_EQ(trace.find("kept: ?"), std::string::npos) << trace;
        for (std::size_t k = trace.find("kept: "); k != std::string::npos; k = trace.find("kept: ", k + 1)) {
            kept_names += trace.substr(k + 6, trace.find('\n', k) - k - 6) + "\n";
        }
    }
    // Each kind of coding kept somewhere: the first short coding, kept
    // aside before the onset was paid for; paid for, kept aside before the
    // runs went to the top; to the top; channels switched apart; and long
    // blocks with the first block following the onset the frame before kept
    // long blocks around, kept aside before it was paid for and paid for.
    EXPECT_NE(kept_names.find("long+follows-onset\n"), std::string::npos) << kept_names;
    EXPECT_NE(kept_names.find("long+follows-onset+paid\n"), std::string::npos) << kept_names;
    EXPECT_NE(kept_names.find("]\n"), std::string::npos) << kept_names;
    EXPECT_NE(kept_names.find("]+paid\n"), std::string::npos) << kept_names;
    EXPECT_NE(kept_names.find("+top+paid\n"), std::string::npos) << kept_names;
    EXPECT_NE(kept_names.find("onsets["), std::string::npos) << kept_names;
}

}  // namespace
}  // namespace tq::ac3
