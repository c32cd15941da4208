/*
 * Tests the stereo coupling and rematrixing stage on synthetic frames whose right channel is a
 * scaled copy of the left plus independent noise. plan_stereo_coupling runs first, and its
 * decisions are read back from what it writes into the blocks: rematrix flags, coupled
 * coefficients and exponents, coordinates, and the flags saying which channels send new
 * coordinates. apply_coupling, apply_rematrixing and coupling_model_error are also called directly
 * on hand-built spectra. The coordinate quantiser is checked two ways: against the A/52 decoding
 * formula, and against exhaustive_coordinates, a brute-force search over all 256 exponent/mantissa
 * pairs under each of the four masters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "ac3/coupling/stereo_coupling.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace tq::ac3 {
namespace {

using tq::testing::expect_throw_message;

// Six blocks of stereo coefficients: L noise, R = gain x L + other x fresh noise.
std::array<BlockAnalysis, 6> stereo_blocks(double gain, double other, std::uint64_t seed = 1) {
    tq::testing::TestRandom random(seed);
    std::array<BlockAnalysis, 6> blocks;
    for (auto& b : blocks) {
        b.coefficients.resize(2);
        b.exponents.resize(2);
        // Every transform is long; only the switched-frame case below sets a flag by hand.
        b.block_switch.assign(2, 0);
        b.exponent_sets.resize(2);
        for (int k = 0; k < 256; ++k) {
            // Both channels are zero from bin 253 up, whatever the gains.
            const double l = k < 253 ? random.next_uniform() * 0.1 : 0.0;
            b.coefficients[0][k] = l;
            // next_uniform is drawn for every bin even when `other` is 0, so the left channel for
            // a given seed does not depend on `other`.
            b.coefficients[1][k] = k < 253 ? gain * l + other * random.next_uniform() * 0.1 : 0.0;
        }
        b.exponents[0] = extract_exponents(b.coefficients[0]);
        b.exponents[1] = extract_exponents(b.coefficients[1]);
    }
    return blocks;
}

TEST(Ac3CouplingPlan, DecisionsOnMonoInvertedUncorrelatedAndSwitchedFrames) {
    {
        // gain 1, other 0: R equals L bin for bin.
        auto blocks = stereo_blocks(1.0, 0.0);
        EXPECT_TRUE(plan_stereo_coupling(blocks, 192, true, true).enabled);
        // Identical channels: every band below the coupling range is rematrixed.
        EXPECT_EQ(blocks[0].rematrix_flags, (std::array<std::uint8_t, 4>{1, 1, 1, 1}));
        // For identical channels (L - R) / 2 is exactly 0, so a rematrixed band's right channel
        // reads 0.
        EXPECT_EQ(blocks[0].coefficients[1][50], 0.0);
    }
    {
        auto blocks = stereo_blocks(1.0, 0.0);
        // At 256 kbit/s near-mono content is left uncoupled.
        EXPECT_FALSE(plan_stereo_coupling(blocks, 256, true, true).enabled);
        EXPECT_EQ(blocks[0].rematrix_flags, (std::array<std::uint8_t, 4>{1, 1, 1, 1}));
    }
    {
        // gain -1 puts R in opposite phase to L in every sub-band.
        auto blocks = stereo_blocks(-1.0, 0.0);
        ASSERT_TRUE(plan_stereo_coupling(blocks, 128, true, true).enabled);
        for (const auto& b : blocks) {
            for (bool flag : b.cpl_coordinates.phase_flags) EXPECT_TRUE(flag);
        }
    }
    {
        // gain 0, other 1: R is noise independent of L.
        auto blocks = stereo_blocks(0.0, 1.0);
        EXPECT_FALSE(plan_stereo_coupling(blocks, 192, true, true).enabled);
    }
    {
        auto blocks = stereo_blocks(1.0, 0.0);
        // One short transform, in one channel of one block, keeps the whole frame uncoupled.
        blocks[4].block_switch[1] = 1;
        EXPECT_FALSE(plan_stereo_coupling(blocks, 192, true, true).enabled);
    }
    {
        auto blocks = stereo_blocks(0.0, 0.0);  // one-sided: R silent
        EXPECT_FALSE(plan_stereo_coupling(blocks, 192, true, true).enabled);
    }
}

TEST(Ac3CouplingPlan, RematrixingStopsAtTheCouplingBeginAndRunsTo252Otherwise) {
    auto coupled = stereo_blocks(0.9, 0.05);
    // Copied before planning, since plan_stereo_coupling rewrites the blocks' coefficients in
    // place.
    const auto before = coupled[0].coefficients;
    const CouplingPlan plan = plan_stereo_coupling(coupled, 192, true, true);
    ASSERT_TRUE(plan.enabled);
    for (std::uint32_t k = plan.begin_bin; k < 256; ++k) {
        EXPECT_EQ(coupled[0].coefficients[0][k], before[0][k]);
        EXPECT_EQ(coupled[0].coefficients[1][k], before[1][k]);
    }
    EXPECT_EQ(coupled[0].rematrix_flags[3], 1);
    // An empty band is not flagged (see the end-13 case below), so flag 3 being set means the band
    // from 61 is not empty: the coupling begins above 61, and bin 60, in the band from 37 to 61,
    // is rematrixed.
    EXPECT_NE(coupled[0].coefficients[0][60], before[0][60]);

    Coefficients256 l{}, r{};
    for (int k = 0; k < 256; ++k) l[k] = r[k] = 0.25;
    // With L = R = 0.25 every band gets (0.25 + 0.25) / 2 = 0.25 in L and (0.25 - 0.25) / 2 = 0 in
    // R, as bin 252 shows.
    EXPECT_EQ(apply_rematrixing(l, r, 253), (std::array<std::uint8_t, 4>{1, 1, 1, 1}));
    EXPECT_EQ(l[252], 0.25);
    EXPECT_EQ(r[252], 0.0);
    EXPECT_EQ(l[253], 0.25);  // beyond the last band
    EXPECT_EQ(l[12], 0.25);   // below the first band
    Coefficients256 a{}, b{};
    // End 13 cuts every band empty, and empty bands stay unflagged even though both channels are
    // equal (all zero).
    EXPECT_EQ(apply_rematrixing(a, b, 13), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));  // empty bands
}

// The plan keeps the couplings its decision made of each block: they must
// be those of the planned (rematrixed) blocks coupled afresh, bit for bit,
// in phase and in opposite phase, and exponents with them.
TEST(Ac3CouplingPlan, KeptCouplingsAreThoseOfThePlannedBlocks) {
    // 0.9 couples in phase and -0.7 in opposite phase, so both phase-flag settings are compared.
    for (const double gain : {0.9, -0.7}) {
        auto blocks = stereo_blocks(gain, 0.05, 3);
        const CouplingPlan plan = plan_stereo_coupling(blocks, 192, true, true);
        ASSERT_TRUE(plan.enabled) << gain;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            Coefficients256 coupled{};
            const CouplingCoordinates fresh =
                apply_coupling(blocks[b].coefficients[0], blocks[b].coefficients[1], coupled, plan);
            // memcmp compares the doubles bit for bit, so it also tells +0.0 from -0.0, which
            // EXPECT_EQ treats as equal.
            EXPECT_EQ(std::memcmp(coupled.data(), blocks[b].cpl_coefficients.data(), sizeof coupled), 0) << b;
            EXPECT_EQ(fresh.phase_flags, blocks[b].cpl_coordinates.phase_flags) << b;
            for (int ch = 0; ch < 2; ++ch) {
                EXPECT_EQ(fresh.master[ch], blocks[b].cpl_coordinates.master[ch]) << b;
                ASSERT_EQ(fresh.coordinates[ch].size(), blocks[b].cpl_coordinates.coordinates[ch].size());
                for (std::size_t s = 0; s < fresh.coordinates[ch].size(); ++s) {
                    const CouplingCoordinate& x = fresh.coordinates[ch][s];
                    const CouplingCoordinate& y = blocks[b].cpl_coordinates.coordinates[ch][s];
                    EXPECT_TRUE(x.exponent == y.exponent && x.mantissa == y.mantissa && x.value == y.value) << b;
                }
            }
            const Exponents256 e = extract_exponents(coupled);
            EXPECT_TRUE(std::equal(e.begin(), e.end(), blocks[b].cpl_exponents.begin())) << b;
        }
    }
}

TEST(Ac3CouplingPlan, CoordinateReuseSendsOnlyChanges) {
    auto blocks = stereo_blocks(0.8, 0.0);
    // A stationary pair: same gains in every block.
    for (int b = 1; b < 6; ++b) {
        blocks[b].coefficients[0] = blocks[0].coefficients[0];
        blocks[b].coefficients[1] = blocks[0].coefficients[1];
    }
    // Block 3: the right channel quieter in one sub-band (both coordinates of
    // it change, as the coupled channel changes); block 4 returns to the old
    // values; block 5: one sub-band's phase flips with unchanged magnitudes,
    // so only the phase flags differ and the right channel must send.
    for (int k = 121; k < 133; ++k) blocks[3].coefficients[1][k] *= 0.5;
    // Each edited range spans twelve bins (121 to 132, and here 97 to 108), so each touches one
    // sub-band.
    for (int k = 97; k < 109; ++k) blocks[5].coefficients[1][k] = -blocks[5].coefficients[1][k];
    {
        // Same coefficients planned without coordinate reuse: then every block sends both
        // channels' coordinates.
        auto copy = stereo_blocks(0.8, 0.0);
        for (int b = 0; b < 6; ++b) copy[b].coefficients = blocks[b].coefficients;
        const CouplingPlan plan = plan_stereo_coupling(copy, 192, true, false);
        ASSERT_TRUE(plan.enabled);
        for (const auto& b : copy) EXPECT_EQ(b.cpl_new_coordinates, (std::array<std::uint8_t, 2>{1, 1}));
    }
    ASSERT_TRUE(plan_stereo_coupling(blocks, 192, true, true).enabled);
    // Block 4 sends both again because it is compared with block 3, not block 0; block 5 sends
    // only the right channel, whose phase flag changed.
    const std::array<std::uint8_t, 2> expected[6] = {{1, 1}, {0, 0}, {0, 0}, {1, 1}, {1, 1}, {0, 1}};
    for (int b = 0; b < 6; ++b) EXPECT_EQ(blocks[b].cpl_new_coordinates, expected[b]) << b;
    EXPECT_NE(blocks[5].cpl_coordinates.phase_flags, blocks[4].cpl_coordinates.phase_flags);
}

TEST(Ac3CouplingCoordinates, QuantiserDecodesTheA52Format) {
    std::vector<CouplingCoordinate> out;
    // 0.5 and 0.96875 are exact coordinates under master 0; 1.5 lies above the largest one; 0.0
    // and 1e-5 probe the bottom.
    const std::vector<double> values = {0.5, 0.96875, 1.5, 0.0, 0.01, 1e-5};
    const std::uint8_t master = quantize_coupling_coordinates(values, out);
    ASSERT_EQ(out.size(), values.size());
    for (const auto& c : out) {
        // Exponent 15 decodes the mantissa without the implied leading half (mantissa / 16); any
        // other exponent decodes as (mantissa + 16) / 32; both are scaled by 2^-(exponent + 3 x
        // master). Exponent 0, mantissa 15, master 0 gives 31/32 = 0.96875.
        const double decoded = c.exponent == 15 ? (c.mantissa / 16.0) * std::ldexp(1.0, -(15 + 3 * master))
                                                : ((c.mantissa + 16) / 32.0) * std::ldexp(1.0, -(c.exponent + 3 * master));
        EXPECT_EQ(c.value, decoded);
    }
    EXPECT_EQ(out[0].value, 0.5);
    EXPECT_EQ(out[1].value, 0.96875);
    EXPECT_EQ(out[2].value, 0.96875);  // clamped to the largest coordinate
    // 0.01 is not exact; its nearest coordinate lies within 1/32 of it relatively.
    EXPECT_NEAR(out[4].value, 0.01, 0.01 / 32);
}

// Every pair tried for every value under each master: the slow search the
// quantiser's nearest-value lookup must match pair for pair.
std::uint8_t exhaustive_coordinates(const std::vector<double>& values, std::vector<CouplingCoordinate>& out) {
    // Pair p stands for exponent p / 16 and mantissa p % 16, decoded under master 0; the master's
    // scale is applied below.
    auto decoded = [](int pair) {
        const int e = pair / 16, q = pair % 16;
        return e == 15 ? (q / 16.0) * std::ldexp(1.0, -15) : ((q + 16) / 32.0) * std::ldexp(1.0, -e);
    };
    double best_error = 0.0;
    std::uint8_t best_master = 0;
    for (std::uint8_t m = 0; m < 4; ++m) {
        const double scale = std::ldexp(1.0, -3 * m);
        std::vector<CouplingCoordinate> set;
        double set_error = 0.0;
        for (double value : values) {
            // Non-finite input counts as 0, and targets are clamped to [0, 0.96875].
            const double v = std::isfinite(value) ? value : 0.0;
            const double t = std::clamp(v, 0.0, 0.96875);
            // The 1e-9 floor keeps a target of 0 from dividing by zero.
            const double t_norm = std::max(t, 1e-9);
            int chosen = 0;
            double chosen_error = INFINITY;
            for (int pair = 0; pair < 256; ++pair) {
                const double r = (decoded(pair) * scale - t) / t_norm;
                // Strict < keeps the lowest pair on ties, which the fast lookup must match at the
                // midpoints.
                if (r * r < chosen_error) {
                    chosen_error = r * r;
                    chosen = pair;
                }
            }
            set.push_back({std::uint8_t(chosen / 16), std::uint8_t(chosen % 16), decoded(chosen) * scale});
            // The set's error is taken against the unclamped finite value, floored at 1e-6, so a
            // value above 0.96875 counts its clamping loss.
            const double r = (set.back().value - v) / std::max(v, 1e-6);
            set_error += r * r;
        }
        // On equal set errors the smaller master wins, because m == 0 is taken first and later
        // masters need strict <.
        if (m == 0 || set_error < best_error) {
            best_error = set_error;
            best_master = m;
            out = set;
        }
    }
    return best_master;
}

TEST(Ac3CouplingCoordinates, NearestValueLookupMatchesTheExhaustiveSearch) {
    // Exact coordinate values, the midpoints between neighbours (ties), the
    // smallest steps, the ends, non-finite input, and a random sweep over
    // twelve decades.
    std::vector<double> values = {0.0, 1e-300, 0x1p-28, 0x1.8p-28, 0x1p-24, 0x1p-15, 0x1.fp-16, 0.96875, 0.984375,
                                  1.0, 2.0, -0.5, NAN, INFINITY, -INFINITY};
    for (int e = 0; e < 24; ++e) {
        for (int q = 0; q <= 32; ++q) {
            // (16 + q) / 32 x 2^-e: q from 0 to 15 gives every mantissa of exponent e, and q from
            // 16 to 32 reaches into the binade above; the 16.5 + q values are midpoints between
            // neighbours.
            values.push_back(std::ldexp(16.0 + q, -5 - e));
            values.push_back(std::ldexp(16.5 + q, -5 - e));
        }
    }
    tq::testing::TestRandom random(11);
    // fabs makes the power of ten non-positive, so every random value is at most 1.
    for (int i = 0; i < 4000; ++i) values.push_back(std::pow(10.0, -12.0 * std::fabs(random.next_uniform())));
    // One value at a time (each picks its own master), then in sets of seven.
    for (double v : values) {
        std::vector<CouplingCoordinate> fast, slow;
        // Single values compare exponent and mantissa as well as the decoded value.
        ASSERT_EQ(quantize_coupling_coordinates(std::vector<double>{v}, fast), exhaustive_coordinates({v}, slow)) << v;
        ASSERT_EQ(fast[0].exponent, slow[0].exponent) << v;
        ASSERT_EQ(fast[0].mantissa, slow[0].mantissa) << v;
        ASSERT_EQ(fast[0].value, slow[0].value) << v;
    }
    // A final partial set of fewer than seven values is dropped.
    for (std::size_t i = 0; i + 7 <= values.size(); i += 7) {
        const std::vector<double> set(values.begin() + i, values.begin() + i + 7);
        std::vector<CouplingCoordinate> fast, slow;
        ASSERT_EQ(quantize_coupling_coordinates(set, fast), exhaustive_coordinates(set, slow)) << i;
        // Sets compare decoded values only.
        for (std::size_t s = 0; s < 7; ++s) ASSERT_EQ(fast[s].value, slow[s].value) << i << " " << s;
    }
}

TEST(Ac3CouplingCoordinates, ModelErrorInvertsOnlyTheRightChannelUnderThePhaseFlag) {
    const CouplingPlan plan(192, true);
    Coefficients256 l{}, r{}, c{};
    tq::testing::TestRandom random(4);
    for (std::uint32_t k = plan.begin_bin; k < plan.end_bin; ++k) {
        l[k] = random.next_uniform() * 0.1;
        // R = -L inside the plan's range, so every sub-band needs its phase flag.
        r[k] = -l[k];
    }
    const CouplingCoordinates coords = apply_coupling(l, r, c, plan);
    for (bool flag : coords.phase_flags) EXPECT_TRUE(flag);
    EXPECT_LT(coupling_model_error(l, r, c, coords, plan), 1e-3);
    // c started all zeros and apply_coupling writes only inside the plan's range, so bins below
    // the begin must still read 0.
    for (std::uint32_t k = 0; k < plan.begin_bin; ++k) EXPECT_EQ(c[k], 0.0);

    // A default-constructed CouplingPlan is disabled.
    expect_throw_message<std::runtime_error>([&] { apply_coupling(l, r, c, CouplingPlan{}); },
                                             "coupling requested with disabled plan");
    CouplingCoordinates short_coords = coords;
    // One coordinate fewer for the right channel than there are sub-bands.
    short_coords.coordinates[1].pop_back();
    expect_throw_message<std::runtime_error>([&] { coupling_model_error(l, r, c, short_coords, plan); },
                                             "invalid coupling model-error inputs");
}

}  // namespace
}  // namespace tq::ac3
