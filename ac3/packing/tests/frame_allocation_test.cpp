// The frame's mantissa bits as the SNR fit counts them (each curve's
// exponents counted by band, each curve's tally kept per offset) against the
// baps a pack writes, counted coefficient by coefficient, and the baps the
// trial's decoder reads (rows kept from block to block) against the pack's:
// equal for every coarse offset and every number of steps finer around an
// onset, on frames with long blocks, short blocks and coupling, stereo and
// 5.1, at low and high rates. A difference would move the fit's offsets and
// so the bytes, or make the trial hear another coding than the one packed.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ac3/alloc/mantissa_quantizer.h"
#include "ac3/analysis/block_analysis.h"
#include "ac3/coupling/stereo_coupling.h"
#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/packing/frame_allocation.h"
#include "ac3/planning/frame_plan.h"
#include "testing/signals.h"

namespace tq::ac3::testing {
namespace {

struct Case {
    const char* name;
    std::uint32_t channels;
    std::uint32_t kbps;
    bool burst;            // a decaying noise burst in frame 1: short blocks
    bool as_loud_as_onset;  // block 0 marked to code as finely as the onset
};

PcmAudio case_audio(const Case& c) {
    const std::size_t frames = 3 * 1536;
    std::vector<std::vector<double>> planar;
    for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
        std::vector<double> x = two_tones(frames, 0.3, 440.0 + 50.0 * ch, 3100.0);
        const std::vector<double> noise = lowpassed_noise(frames, 0.05, 18000.0, 7 + ch);
        const std::vector<double> burst = tq::testing::white_noise(3000, 0.8, 70 + ch);
        for (std::size_t n = 0; n < frames; ++n) x[n] += noise[n];
        if (c.burst) {
            for (std::size_t n = 0; n < burst.size() && 2236 + n < frames; ++n) {
                x[2236 + n] += burst[n] * std::exp(-static_cast<double>(n) / 300.0);
            }
        }
        planar.push_back(std::move(x));
    }
    return make_audio(planar, c.channels == 6 ? kLayout51 : kLayoutStereo);
}

// Frame 1 of the case's audio, analysed with the detectors' short blocks
// and planned as the frame encoder plans it.
struct PlannedFrame {
    std::array<BlockAnalysis, 6> blocks;
    FramePlan plan;
    bool switched = false;
};

PlannedFrame planned_frame(const Case& c) {
    const PcmAudio audio = case_audio(c);
    const std::uint32_t fbw = c.channels == 6 ? 5 : c.channels;
    const bool lfe_on = c.channels == 6;
    PlannedFrame f;
    for (std::uint32_t b = 0; b < 6; ++b) {
        f.blocks[b] = analyse_block(audio, 6 + b, true, true);
        for (std::uint8_t flag : f.blocks[b].block_switch) f.switched = f.switched || flag != 0;
    }
    CouplingPlan stereo_plan;
    if (c.channels == 2) stereo_plan = plan_stereo_coupling(f.blocks, c.kbps, true, true);
    f.plan = plan_bandwidth(f.blocks, c.kbps, fbw, lfe_on, stereo_plan);
    plan_frame_exponents(f.blocks, f.plan, fbw, lfe_on, true, c.kbps);
    return f;
}

// `a` counts and allocates as `fresh` at every coarse SNR offset, the
// finer steps around onsets (`steps`, for the message) as each holds them:
// the frame's mantissa bits, and each block's baps, offset and whether it
// sends its offsets.
void expect_allocates_alike(FrameAllocation& a, FrameAllocation& fresh, int steps) {
    for (int coarse = 0; coarse < 64; ++coarse) {
        const auto csnr = static_cast<std::uint8_t>(coarse);
        ASSERT_EQ(a.mantissa_bits(csnr), fresh.mantissa_bits(csnr)) << coarse << " " << steps;
        for (std::uint32_t b = 0; b < 6; ++b) {
            ASSERT_EQ(a.block_baps(b, csnr), fresh.block_baps(b, csnr)) << coarse << " " << steps;
            ASSERT_EQ(a.block_csnroffst(b, csnr), fresh.block_csnroffst(b, csnr)) << coarse << " " << steps;
            ASSERT_EQ(a.sends_snr_offsets(b), fresh.sends_snr_offsets(b)) << steps;
        }
    }
}

// A frame paid for by its other blocks marks, in its plan, some blocks as
// loud as the onset after its first fit: the first allocation, its blocks
// marked anew, must count and allocate as one made afresh for them.
TEST(Ac3FrameAllocation, BlocksMarkedAnewAllocateAsAFreshAllocation) {
    for (const Case& c : {Case{"stereo 192 short blocks", 2, 192, true, false},
                          Case{"5.1 448 short blocks", 6, 448, true, false}}) {
        SCOPED_TRACE(c.name);
        PlannedFrame f = planned_frame(c);
        ASSERT_TRUE(f.switched);
        const std::uint32_t fbw = c.channels == 6 ? 5 : c.channels;
        FrameAllocation first(f.blocks, f.plan, fbw, c.channels == 6);
        for (std::uint8_t csnr = 0; csnr < 64; csnr += 3) first.mantissa_bits(csnr);  // tallies kept
        int marked = 0;
        for (std::uint32_t b = 0; b < 6; ++b) {
            f.plan.as_loud_as_onset[b] = !is_around_onset(f.blocks[b]) && marked++ % 2 == 0;
        }
        ASSERT_GT(marked, 0);
        FrameAllocation again = first;
        again.mark_onset_blocks(f.blocks, f.plan);
        FrameAllocation fresh(f.blocks, f.plan, fbw, c.channels == 6);
        for (std::uint8_t steps : {0, 5, 8}) {
            again.set_onset_finer_steps(steps);
            fresh.set_onset_finer_steps(steps);
            expect_allocates_alike(again, fresh, steps);
        }
    }
}

// Two codings of one frame share the exponent sets of the runs the second
// leaves as they were (short runs coded to the top instead of the rate's
// end): an allocation that takes those curves, and the tallies kept, from
// the first must count and allocate as one made afresh, and so must one
// that takes every curve from an allocation of the same plan.
TEST(Ac3FrameAllocation, CurvesTakenFromAnotherCodingAllocateAsFreshOnes) {
    for (const Case& c : {Case{"stereo 192 short blocks", 2, 192, true, false},
                          Case{"5.1 448 short blocks", 6, 448, true, true},
                          Case{"stereo 96 coupled", 2, 96, false, false}}) {
        SCOPED_TRACE(c.name);
        const std::uint32_t fbw = c.channels == 6 ? 5 : c.channels;
        const bool lfe_on = c.channels == 6;
        PlannedFrame f = planned_frame(c);
        f.plan.as_loud_as_onset[0] = c.as_loud_as_onset;
        FrameAllocation first(f.blocks, f.plan, fbw, lfe_on);
        for (std::uint8_t csnr = 1; csnr < 64; csnr += 5) first.mantissa_bits(csnr);  // tallies kept
        FramePlan top = f.plan;
        plan_frame_exponents(f.blocks, top, fbw, lfe_on, true, c.kbps, true, ShortRunEnd::top);
        for (const FramePlan* plan : {&top, &f.plan}) {
            FrameAllocation taken(f.blocks, *plan, fbw, lfe_on, &first);
            FrameAllocation fresh(f.blocks, *plan, fbw, lfe_on);
            for (std::uint8_t steps : {0, 4}) {
                taken.set_onset_finer_steps(steps);
                fresh.set_onset_finer_steps(steps);
                expect_allocates_alike(taken, fresh, steps);
            }
        }
    }
}

// The trial makes each frame's allocations over the storage of the frame
// before's: one remade for a frame, after it held another frame's curves
// (more channels or fewer, coupled or not), tallies and finer steps, must
// count and allocate as one made afresh, taking curves from another coding
// of the frame or not.
TEST(Ac3FrameAllocation, RemadeOverAnotherFramesAllocateAsFreshOnes) {
    const std::array<Case, 3> cases{Case{"stereo 192 short blocks", 2, 192, true, false},
                                    Case{"5.1 448 short blocks", 6, 448, true, true},
                                    Case{"stereo 96 coupled", 2, 96, false, false}};
    for (const Case& c : cases) {
        const std::uint32_t fbw = c.channels == 6 ? 5 : c.channels;
        const bool lfe_on = c.channels == 6;
        PlannedFrame f = planned_frame(c);
        f.plan.as_loud_as_onset[0] = c.as_loud_as_onset;
        const FrameAllocation first(f.blocks, f.plan, fbw, lfe_on);
        for (const Case& before : cases) {
            SCOPED_TRACE(std::string(c.name) + " after " + before.name);
            PlannedFrame g = planned_frame(before);
            g.plan.as_loud_as_onset[1] = true;
            const std::uint32_t g_fbw = before.channels == 6 ? 5 : before.channels;
            for (const FrameAllocation* earlier : {static_cast<const FrameAllocation*>(nullptr), &first}) {
                FrameAllocation remade(g.blocks, g.plan, g_fbw, before.channels == 6);
                remade.set_onset_finer_steps(6);
                for (std::uint8_t csnr = 2; csnr < 64; csnr += 7) remade.mantissa_bits(csnr);  // tallies kept
                remade.remake(f.blocks, f.plan, fbw, lfe_on, earlier);
                FrameAllocation fresh(f.blocks, f.plan, fbw, lfe_on);
                ASSERT_EQ(remade.has_onset_blocks(), fresh.has_onset_blocks());
                for (std::uint8_t steps : {0, 3}) {  // 0: as remade, the 6 steps before cleared
                    if (steps != 0) {
                        remade.set_onset_finer_steps(steps);
                        fresh.set_onset_finer_steps(steps);
                    }
                    expect_allocates_alike(remade, fresh, steps);
                }
            }
        }
    }
}

TEST(Ac3FrameAllocation, FitCountsTheBitsThePackedBapsHold) {
    const Case cases[] = {
        {"stereo 96 coupled", 2, 96, false, false},
        {"stereo 192 short blocks", 2, 192, true, false},
        {"stereo 448 short blocks", 2, 448, true, true},
        {"stereo 640 long blocks", 2, 640, false, false},
        {"5.1 192 short blocks", 6, 192, true, true},
        {"5.1 640 short blocks", 6, 640, true, false},
    };
    int switched_frames = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t fbw = c.channels == 6 ? 5 : c.channels;
        PlannedFrame f = planned_frame(c);
        EXPECT_EQ(f.switched, c.burst);
        switched_frames += f.switched;
        f.plan.as_loud_as_onset[0] = c.as_loud_as_onset;
        FrameAllocation allocation(f.blocks, f.plan, fbw, c.channels == 6);
        // The steps in the order the fit tries them, each offset asked for
        // twice (the second answer from the kept tallies). The decoder's
        // rows, kept from block to block and from offset to offset, hold the
        // same baps as the pack's vectors.
        FrameAllocation::BapRows rows;
        for (std::uint8_t steps : {0, 10, 5, 3, 0}) {
            allocation.set_onset_finer_steps(steps);
            for (int pass = 0; pass < 2; ++pass) {
                for (int coarse = 0; coarse < 64; ++coarse) {
                    const auto csnr = static_cast<std::uint8_t>(coarse);
                    std::uint32_t expected = 0;
                    for (std::uint32_t b = 0; b < 6; ++b) {
                        const std::vector<std::vector<std::uint8_t>> baps = allocation.block_baps(b, csnr);
                        expected += count_mantissa_bits(baps);
                        ASSERT_EQ(allocation.block_baps(b, csnr, steps, rows), baps.size());
                        for (std::size_t r = 0; r < baps.size(); ++r) {
                            std::vector<std::uint8_t> row(rows.row[r].begin(), rows.row[r].end());
                            std::vector<std::uint8_t> padded = baps[r];
                            padded.resize(256, 0);
                            ASSERT_EQ(row, padded) << "block " << b << " row " << r << " csnroffst " << coarse;
                        }
                    }
                    ASSERT_EQ(allocation.mantissa_bits(csnr), expected)
                        << "csnroffst " << coarse << " steps " << int(steps) << " pass " << pass;
                }
            }
        }
    }
    EXPECT_EQ(switched_frames, 4);
}

}  // namespace
}  // namespace tq::ac3::testing
