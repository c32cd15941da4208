#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ac3/analysis/exponent_set.h"
#include "ac3/planning/frame_plan.h"
#include "numeric/det_math.h"
#include "testing/signals.h"

namespace tq::ac3 {
namespace {

// Six blocks of `channels` channels: white noise in 0..end-1, or a tone.
std::array<BlockAnalysis, 6> blocks_of(std::uint32_t channels, const std::vector<std::uint32_t>& ends,
                                       bool lfe = false, bool tonal = false) {
    tq::testing::TestRandom random(3);
    std::array<BlockAnalysis, 6> blocks;
    for (auto& b : blocks) {
        b.coefficients.resize(channels);
        b.exponents.resize(channels);
        b.block_switch.assign(channels, 0);
        b.exponent_sets.resize(channels);
        for (std::uint32_t ch = 0; ch < channels; ++ch) {
            for (std::uint32_t k = 0; k < 256; ++k) {
                const double v = tonal ? (k == 40 ? 0.5 : 1e-7 * random.next_uniform())
                                       : (k < ends[ch] ? 0.05 * random.next_uniform() : 0.0);
                b.coefficients[ch][k] = v;
            }
            b.exponents[ch] = extract_exponents(b.coefficients[ch]);
        }
        b.has_lfe = lfe;
        if (lfe) {
            for (int k = 0; k < 7; ++k) b.lfe_coefficients[k] = 0.1;
            const auto e = extract_exponents(b.lfe_coefficients);
            b.lfe_exponents.assign(e.begin(), e.end());
        }
    }
    return blocks;
}

TEST(Ac3Bandwidth, CapsByRateAndChannelCountAndSilentChannels) {
    struct Case {
        std::uint32_t kbps, channels, expected;
    };
    for (const Case& c : {Case{448, 2, 217}, Case{448, 5, 148}, Case{192, 2, 157}, Case{32, 2, 94},
                          Case{640, 1, 217}, Case{96, 1, 157}}) {
        const auto blocks = blocks_of(c.channels, std::vector<std::uint32_t>(c.channels, 253));
        const FramePlan plan = plan_bandwidth(blocks, c.kbps, c.channels, false, CouplingPlan{});
        for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
            EXPECT_EQ(plan.endmant[ch], c.expected) << c.kbps << "/" << c.channels;
            EXPECT_EQ(plan.chbwcod[ch], (c.expected - 73) / 3);
            EXPECT_GT(plan.flatness[ch], 0.5);
        }
    }
    // Channel 1 silent, channel 0 coded to its spectrum's end (+13, on the grid).
    const auto blocks = blocks_of(2, {100, 0});
    const FramePlan plan = plan_bandwidth(blocks, 448, 2, true, CouplingPlan{});
    EXPECT_EQ(plan.endmant[0], 112u);
    EXPECT_EQ(plan.endmant[1], 73u);
    EXPECT_EQ(plan.fine_snr, (std::vector<std::uint8_t>{8, 0, 0}));  // no LFE energy in these blocks
}

// Music puts nearly all its energy in the bass: loud coefficients 0..19 and,
// above them, a treble 60 dB down still has to be coded, up to the rate's
// cap. Only a spectrum whose whole tail holds less than 2e-11 over the frame
// (110 dB under a full-scale sine) ends early: 13 coefficients past the
// last one that matters, on the grid.
TEST(Ac3Bandwidth, CodesUpToTheCapUnlessTheSpectrumAboveIsNegligible) {
    struct Case {
        double treble;             // treble level, a uniform noise's peak
        std::uint32_t treble_end;  // treble in 20..treble_end-1
        std::uint32_t kbps;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {1e-3, 253, 448, 217},  // 60 dB under the bass: the cap
        {1e-3, 253, 96, 157},
        {1e-6, 253, 448, 217},  // tail about 3e-10
        {5e-8, 253, 448, 73},   // tail about 1e-12: the bass alone, raised to 73
        {1e-4, 150, 448, 160},  // treble ending at 149: 162, down to the grid
        {1e-4, 150, 640, 160},
    };
    for (const Case& c : cases) {
        tq::testing::TestRandom random(9);
        std::array<BlockAnalysis, 6> blocks;
        for (auto& b : blocks) {
            b.coefficients.resize(1);
            b.block_switch.assign(1, 0);
            for (std::uint32_t k = 0; k < 256; ++k) {
                const double level = k < 20 ? 0.5 : (k < c.treble_end && k < 253 ? c.treble : 0.0);
                b.coefficients[0][k] = level * random.next_uniform();
            }
        }
        const FramePlan plan = plan_bandwidth(blocks, c.kbps, 1, false, CouplingPlan{});
        EXPECT_EQ(plan.endmant[0], c.expected) << c.treble << " to " << c.treble_end << " at " << c.kbps;
        EXPECT_EQ(plan.chbwcod[0], (c.expected - 73) / 3);
    }
    // The threshold itself: a tail in one coefficient (200) holding twice
    // 2e-11 over the frame is coded (200 + 13, down to the grid), one holding
    // half of it is not.
    struct Pinned {
        double tail;
        std::uint32_t expected;
    };
    for (const Pinned& p : {Pinned{4e-11, 211}, Pinned{1e-11, 73}}) {
        std::array<BlockAnalysis, 6> blocks;
        for (auto& b : blocks) {
            b.coefficients.resize(1);
            b.block_switch.assign(1, 0);
            for (std::uint32_t k = 0; k < 20; ++k) b.coefficients[0][k] = 0.25;
            b.coefficients[0][200] = std::sqrt(p.tail / 6.0);
        }
        EXPECT_EQ(plan_bandwidth(blocks, 448, 1, false, CouplingPlan{}).endmant[0], p.expected) << p.tail;
    }
}

// The flatness only picks the strategies tried (from 0.08 and 0.25): over a
// sweep of spectra from a pure tone to white noise it must sit on the same side
// of both thresholds as, and within a relative 1e-9 of, the flatness from the
// exact logarithm of every band energy.
TEST(Ac3Bandwidth, FlatnessMatchesTheExactLogarithms) {
    int below = 0, between = 0, above = 0;
    for (int step = 0; step <= 120; ++step) {
        const double noise = std::pow(10.0, -7.0 + step * 0.06);  // noise floor under a tone at 0.5
        const double tilt = (step % 3) * 0.02;                      // and a falling slope
        tq::testing::TestRandom random(100 + step);
        std::array<BlockAnalysis, 6> blocks;
        std::array<double, 253> s{};
        for (auto& b : blocks) {
            b.coefficients.resize(1);
            b.block_switch.assign(1, 0);
            for (std::uint32_t k = 0; k < 256; ++k) {
                const double v = k >= 253 ? 0.0 : (k == 40 ? 0.5 : noise * random.next_uniform() * std::exp(-tilt * k));
                b.coefficients[0][k] = v;
                if (k < 253) s[k] += v * v;
            }
        }
        double e = 0.0;
        for (double v : s) e += v;
        const double floor = (e / 253.0) * 1e-12 + 1e-30;
        double log_sum = 0.0;
        for (double v : s) log_sum += tq::dm::log(v + floor);
        const double exact = std::clamp(tq::dm::exp(log_sum / 253.0) / (floor + e / 253.0), 0.0, 1.0);
        const double flatness = plan_bandwidth(blocks, 448, 1, false, CouplingPlan{}).flatness[0];
        EXPECT_NEAR(flatness, exact, 1e-9 * exact) << step;
        for (double threshold : {0.08, 0.25}) EXPECT_EQ(flatness >= threshold, exact >= threshold) << step;
        (exact < 0.08 ? below : (exact < 0.25 ? between : above)) += 1;
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(between, 0);
    EXPECT_GT(above, 0);
}

TEST(Ac3Bandwidth, FineSnrBiasFollowsChannelEnergyAndTheLfe) {
    auto blocks = blocks_of(5, {253, 253, 253, 253, 253}, true);
    for (auto& b : blocks) {
        for (auto& c : b.coefficients[2]) c *= 0.5;   // quarter energy: 6 x 0.5 + 2 = 5
        for (auto& c : b.coefficients[4]) c *= 0.0;   // silent
    }
    const FramePlan plan = plan_bandwidth(blocks, 448, 5, true, CouplingPlan{});
    EXPECT_EQ(plan.fine_snr, (std::vector<std::uint8_t>{8, 8, 5, 8, 0, 4}));
    CouplingPlan coupled(192, true);
    const FramePlan cplan = plan_bandwidth(blocks_of(2, {253, 253}), 192, 2, false, coupled);
    EXPECT_EQ(cplan.endmant, (std::vector<std::uint32_t>{97, 97}));
    EXPECT_EQ(cplan.chbwcod, (std::vector<std::uint8_t>{0, 0}));
}

// NaN input samples give NaN coefficients: they count as no energy and
// never reach an integer conversion (the sanitizer build would report it).
TEST(Ac3Bandwidth, NonFiniteCoefficientsCountAsSilence) {
    auto blocks = blocks_of(2, {100, 253});
    for (auto& b : blocks) {
        b.coefficients[0][200] = std::nan("");
        b.coefficients[1].fill(std::nan(""));
        b.exponents[1] = extract_exponents(b.coefficients[1]);
    }
    FramePlan plan = plan_bandwidth(blocks, 448, 2, false, CouplingPlan{});
    EXPECT_EQ(plan.endmant, (std::vector<std::uint32_t>{112, 73}));
    EXPECT_EQ(plan.fine_snr, (std::vector<std::uint8_t>{8, 0}));
    EXPECT_EQ(plan.flatness[1], 0.0);
    plan_frame_exponents(blocks, plan, 2, false, true, 448);
    ASSERT_EQ(blocks[0].exponent_sets[1].exponents.size(), 73u);
    EXPECT_EQ(blocks[0].exponent_sets[1].exponents[72], 24);
}

// A coding's plan is made over the storage of the plan the coding held
// before (another frame's or another coding's, with more channels or fewer,
// coupled or not, its strategies set and blocks marked): every field must
// come out as a new plan's.
TEST(Ac3Bandwidth, APlanMadeOverAnotherIsANewPlan) {
    struct Case {
        const char* name;
        std::uint32_t kbps, channels;
        bool lfe;
        CouplingPlan coupling;
    };
    const std::array<Case, 4> cases{Case{"5.1 448", 448, 5, true, CouplingPlan{}},
                                    Case{"stereo 192 coupled", 192, 2, false, CouplingPlan(192, true)},
                                    Case{"stereo 448", 448, 2, false, CouplingPlan{}},
                                    Case{"mono 96", 96, 1, false, CouplingPlan{}}};
    for (const Case& c : cases) {
        const auto blocks = blocks_of(c.channels, std::vector<std::uint32_t>(c.channels, 180), c.lfe);
        const FramePlan fresh = plan_bandwidth(blocks, c.kbps, c.channels, c.lfe, c.coupling);
        for (const Case& before : cases) {
            SCOPED_TRACE(std::string(c.name) + " over " + before.name);
            const auto earlier =
                blocks_of(before.channels, std::vector<std::uint32_t>(before.channels, 253), before.lfe);
            FramePlan plan = plan_bandwidth(earlier, before.kbps, before.channels, before.lfe, before.coupling);
            for (auto& strategies : plan.exponent_strategies) std::fill(strategies.begin(), strategies.end(), k_exp_d45);
            plan.as_loud_as_onset[3] = true;
            plan.cpl_fine_snr = 9;
            plan.cpl_fast_leak = 1;
            plan.cpl_slow_leak = 0;
            plan_bandwidth(blocks, c.kbps, c.channels, c.lfe, c.coupling, plan);
            EXPECT_EQ(plan.endmant, fresh.endmant);
            EXPECT_EQ(plan.chbwcod, fresh.chbwcod);
            EXPECT_EQ(plan.fine_snr, fresh.fine_snr);
            EXPECT_EQ(plan.exponent_strategies, fresh.exponent_strategies);
            EXPECT_EQ(plan.flatness, fresh.flatness);
            EXPECT_EQ(plan.coupling.enabled, fresh.coupling.enabled);
            EXPECT_EQ(plan.coupling.cplbegf, fresh.coupling.cplbegf);
            EXPECT_EQ(plan.coupling.cplendf, fresh.coupling.cplendf);
            EXPECT_EQ(plan.coupling.begin_bin, fresh.coupling.begin_bin);
            EXPECT_EQ(plan.coupling.end_bin, fresh.coupling.end_bin);
            EXPECT_EQ(plan.coupling.sub_bands, fresh.coupling.sub_bands);
            EXPECT_EQ(plan.cpl_fine_snr, fresh.cpl_fine_snr);
            EXPECT_EQ(plan.cpl_fast_leak, fresh.cpl_fast_leak);
            EXPECT_EQ(plan.cpl_slow_leak, fresh.cpl_slow_leak);
            EXPECT_EQ(plan.as_loud_as_onset, fresh.as_loud_as_onset);
        }
    }
}

TEST(Ac3Bandwidth, RematrixedTopBandCodesBothChannelsToTheWiderEnd) {
    auto blocks = blocks_of(2, {200, 120});
    // Stored as sum and difference in the top band of block 2 only.
    for (std::uint32_t k = 61; k < 253; ++k) {
        const double l = blocks[2].coefficients[0][k], r = blocks[2].coefficients[1][k];
        blocks[2].coefficients[0][k] = (l + r) / 2;
        blocks[2].coefficients[1][k] = (l - r) / 2;
    }
    blocks[2].rematrix_flags = {0, 0, 0, 1};
    const FramePlan plan = plan_bandwidth(blocks, 448, 2, false, CouplingPlan{});
    EXPECT_EQ(plan.endmant, (std::vector<std::uint32_t>{211, 211}));
    const FramePlan unflagged = plan_bandwidth(blocks_of(2, {200, 120}), 448, 2, false, CouplingPlan{});
    EXPECT_EQ(unflagged.endmant, (std::vector<std::uint32_t>{211, 130}));
}

TEST(Ac3ExponentPlan, StrategiesByRateSwitchingAndTonality) {
    auto strategies_of = [](std::array<BlockAnalysis, 6>& blocks, std::uint32_t kbps, bool adaptation) {
        const std::uint32_t channels = static_cast<std::uint32_t>(blocks[0].coefficients.size());
        FramePlan plan = plan_bandwidth(blocks, kbps, channels, false, CouplingPlan{});
        plan_frame_exponents(blocks, plan, channels, false, adaptation, kbps);
        return plan;
    };
    // Changing spectra: adaptive refresh may split at 448 but never at 384.
    auto changing = blocks_of(1, {253});
    for (int b = 3; b < 6; ++b) {
        for (int k = 0; k < 253; ++k) changing[b].coefficients[0][k] *= (k < 60 ? 30.0 : 0.001);
        changing[b].exponents[0] = extract_exponents(changing[b].coefficients[0]);
    }
    const FramePlan at384 = strategies_of(changing, 384, true);
    for (int b = 1; b < 6; ++b) EXPECT_EQ(at384.exponent_strategies[b][0], 0) << b;
    const FramePlan at448 = strategies_of(changing, 448, true);
    EXPECT_NE(at448.exponent_strategies[3][0], 0);
    const FramePlan off = strategies_of(changing, 448, false);
    for (int b = 1; b < 6; ++b) EXPECT_EQ(off.exponent_strategies[b][0], 0) << b;
    // A switched block forces D45 on its run; a tonal channel codes D15.
    auto switched = blocks_of(1, {253});
    switched[2].block_switch[0] = 1;
    EXPECT_EQ(strategies_of(switched, 192, true).exponent_strategies[0][0], k_exp_d45);
    auto tonal = blocks_of(1, {253}, false, true);
    const FramePlan tplan = strategies_of(tonal, 192, true);
    EXPECT_LT(tplan.flatness[0], 0.08);
    EXPECT_EQ(tplan.exponent_strategies[0][0], k_exp_d15);
    for (const auto& b : tonal) EXPECT_EQ(b.exponent_sets[0].exponents, tonal[0].exponent_sets[0].exponents);
}

// At 448 kbit/s stereo with short blocks from block 3 on, the frame can
// never be one run: its runs start at least at 0 and 3. A change of the long
// blocks' spectrum before the switch (block 0 quiet above coefficient 60,
// blocks 1 and 2 loud everywhere) still gets its own set in block 1, since
// that split saves more than 96 bits over the runs the switch forces
// (a comparison with a single run over the whole frame, which is cheaper
// on paper, would keep the forced runs).
TEST(Ac3ExponentPlan, ASwitchedFrameSplitsItsLongBlocksWhereThatSavesBits) {
    auto blocks = blocks_of(2, {253, 253});
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        for (std::uint32_t k = 60; k < 253; ++k) blocks[0].coefficients[ch][k] *= 2e-5;
        blocks[0].exponents[ch] = extract_exponents(blocks[0].coefficients[ch]);
        for (int b = 3; b < 6; ++b) blocks[b].block_switch[ch] = 1;
    }
    FramePlan plan = plan_bandwidth(blocks, 448, 2, false, CouplingPlan{});
    plan_frame_exponents(blocks, plan, 2, false, true, 448);
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        std::vector<int> sent;
        for (int b = 0; b < 6; ++b) sent.push_back(plan.exponent_strategies[b][ch] != 0);
        EXPECT_EQ(sent, (std::vector<int>{1, 1, 0, 1, 0, 0})) << "channel " << ch;
        EXPECT_EQ(plan.exponent_strategies[3][ch], k_exp_d45) << "channel " << ch;
    }
}

// Short runs, and the block after one, end at 253 from 144 kbit/s a
// channel (full bandwidth), at the rate's cap at 48 kbit/s a channel and
// under, and in between at either, as the frame encoder asks.
TEST(Ac3ExponentPlan, ShortRunsEndAtTheCapOrTheTopAsTheRateAllows) {
    struct Rate {
        std::uint32_t kbps, channels;
        bool choice;
    };
    for (const Rate& r : {Rate{48, 1, false}, Rate{56, 1, true}, Rate{128, 1, true}, Rate{160, 1, false},
                          Rate{96, 2, false}, Rate{112, 2, true}, Rate{256, 2, true}, Rate{320, 2, false},
                          Rate{224, 5, false}, Rate{256, 5, true}, Rate{640, 5, true}}) {
        EXPECT_EQ(short_run_end_is_a_choice(r.kbps, r.channels), r.choice) << r.kbps << " kbit/s, " << r.channels;
    }
    // Block 2 switched at 192 kbit/s stereo (cap 157).
    for (const ShortRunEnd end : {ShortRunEnd::by_rate, ShortRunEnd::top}) {
        auto blocks = blocks_of(2, {253, 253});
        for (std::uint32_t ch = 0; ch < 2; ++ch) blocks[2].block_switch[ch] = 1;
        blocks[3].after_short_block = true;
        FramePlan plan = plan_bandwidth(blocks, 192, 2, false, CouplingPlan{});
        plan_frame_exponents(blocks, plan, 2, false, true, 192, true, end);
        const std::size_t short_end = end == ShortRunEnd::top ? 253 : 157;
        for (std::uint32_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(blocks[0].exponent_sets[ch].exponents.size(), 157u) << "channel " << ch;
            EXPECT_EQ(blocks[2].exponent_sets[ch].exponents.size(), short_end) << "channel " << ch;
            EXPECT_EQ(blocks[3].exponent_sets[ch].exponents.size(), short_end) << "channel " << ch;
        }
    }
}

// A frame's plans share the runs they weigh (WeighedRuns): the long plan,
// the plan with short blocks and the one with its short runs to the top,
// each weighed with the runs the ones before kept, choose the same
// strategies and exponent sets as each weighed afresh, with and without
// exponent adaptation, at rates where the short runs' end differs.
TEST(Ac3ExponentPlan, RunsWeighedByAnotherPlanChooseAsWeighedAfresh) {
    struct Rate {
        std::uint32_t kbps;
        bool adaptation;
    };
    for (const Rate& r : {Rate{192, true}, Rate{448, true}, Rate{448, false}}) {
        auto long_blocks = blocks_of(2, {253, 200});
        auto short_blocks = blocks_of(2, {253, 200});
        for (std::uint32_t ch = 0; ch < 2; ++ch) short_blocks[3].block_switch[ch] = 1;
        short_blocks[3].exponents[0][10] = 2;  // the onset's own exponents
        short_blocks[4].after_short_block = true;
        WeighedRuns weighed;
        struct Plan {
            std::array<BlockAnalysis, 6>* blocks;
            ShortRunEnd end;
        };
        for (const Plan& p : {Plan{&long_blocks, ShortRunEnd::by_rate}, Plan{&short_blocks, ShortRunEnd::by_rate},
                              Plan{&short_blocks, ShortRunEnd::top}}) {
            std::array<BlockAnalysis, 6> fresh, shared;
            for (std::size_t b = 0; b < 6; ++b) {
                fresh[b] = copy_analysis((*p.blocks)[b]);
                shared[b] = copy_analysis((*p.blocks)[b]);
            }
            FramePlan fresh_plan = plan_bandwidth(fresh, r.kbps, 2, false, CouplingPlan{});
            FramePlan shared_plan = fresh_plan;
            plan_frame_exponents(fresh, fresh_plan, 2, false, r.adaptation, r.kbps, true, p.end);
            plan_frame_exponents(shared, shared_plan, 2, false, r.adaptation, r.kbps, true, p.end, &weighed);
            for (std::size_t b = 0; b < 6; ++b) {
                EXPECT_EQ(fresh_plan.exponent_strategies[b], shared_plan.exponent_strategies[b]) << r.kbps << " " << b;
                for (std::uint32_t ch = 0; ch < 2; ++ch) {
                    EXPECT_EQ(fresh[b].exponent_sets[ch].exponents, shared[b].exponent_sets[ch].exponents)
                        << r.kbps << " block " << b << " channel " << ch;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tq::ac3
