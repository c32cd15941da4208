// Least-squares design of the 4-tap predictor and the subband predictor choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/quant/lpc4_predictor.h"
#include "numeric/det_math.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;

using tq::testing::expect_throw_message;

// Builds the only order the design accepts (order 3 is rejected in ArgumentErrorsInOrder), so each
// test varies just the minimum gain in dB and the ridge loading.
PredictorConfig config(double min_gain_db, double ridge) {
    PredictorConfig c;
    c.order = 4;
    c.minimum_gain_db = min_gain_db;
    c.ridge_loading = ridge;
    return c;
}

// x[t] = 2 cos(w) x[t-1] - x[t-2] plus a little noise: a subband tone.
std::vector<double> tone(std::size_t n, double w, double amplitude, double noise, std::uint64_t seed) {
    // The fixed seed makes the noise, and so every design built from these samples, repeat from
    // run to run.
    tq::testing::TestRandom random(seed);
    std::vector<double> x(n);
    // The samples come straight from the cosine, which obeys the two-tap recurrence above exactly,
    // so only the `noise`-scaled uniform term limits how well a predictor can do.
    for (std::size_t t = 0; t < n; ++t) x[t] = amplitude * tq::dm::cos(w * t + 0.3) + noise * random.next_uniform();
    return x;
}

// The system's solution is (1, 2, 3, 4): row 0 gives 2*2 + 3 = 7 and row 3 gives 2*1 + 4*4 = 18.
TEST(Lpc4Predictor, SolveFindsTheSolutionWithPivoting) {
    // A zero leading entry forces a row swap.
    Augmented4x5 m = {{
        {0.0, 2.0, 1.0, 0.0, 7.0},
        {1.0, 1.0, 0.0, 0.0, 3.0},
        {0.0, 0.0, 3.0, 1.0, 13.0},
        {2.0, 0.0, 0.0, 4.0, 18.0},
    }};
    PredictorCoefficients a{};
    ASSERT_TRUE(solve_4x4(m, a));
    const double want[4] = {1.0, 2.0, 3.0, 4.0};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], want[i], 1e-14);

    // Row 2 repeats row 1 and row 3's coefficients are twice row 0's, so the coefficient block has
    // rank at most 2 and elimination must fail.
    Augmented4x5 singular = m;
    singular[3] = {0.0, 4.0, 2.0, 0.0, 1.0};  // twice row 0 in its first columns
    singular[2] = {1.0, 1.0, 0.0, 0.0, 3.0};  // row 1 again
    PredictorCoefficients untouched = {9.0, 9.0, 9.0, 9.0};
    // A failed solve must leave the output as it was; only its first entry is checked.
    EXPECT_FALSE(solve_4x4(singular, untouched));
    EXPECT_EQ(untouched[0], 9.0);
}

// Gauss-Jordan elimination as written in the textbook: whole rows swapped,
// every entry from the pivot column on divided and reduced.
bool textbook_solve(Augmented4x5 m, PredictorCoefficients& out) {
    for (std::size_t c = 0; c < 4; ++c) {
        std::size_t pivot_row = c;
        double pivot_magnitude = std::fabs(m[c][c]);
        for (std::size_t r = c + 1; r < 4; ++r) {
            // The strict comparison keeps the earliest row among equal magnitudes, which decides
            // ties of pivot magnitude.
            if (std::fabs(m[r][c]) > pivot_magnitude) {
                pivot_magnitude = std::fabs(m[r][c]);
                pivot_row = r;
            }
        }
        // Written as a negation so that a NaN magnitude, which fails every comparison, also counts
        // as singular.
        if (!(pivot_magnitude >= 1e-18)) return false;
        std::swap(m[c], m[pivot_row]);
        const double pivot = m[c][c];
        // Columns before `c` are already exactly zero in this row, because dividing the earlier
        // pivot by itself gives exactly 1, so the loops start at `c`.
        for (std::size_t k = c; k < 5; ++k) m[c][k] /= pivot;
        for (std::size_t r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = m[r][c];
            for (std::size_t k = c; k < 5; ++k) m[r][k] -= f * m[c][k];
        }
    }
    for (std::size_t i = 0; i < 4; ++i) out[i] = m[i][4];
    return true;
}

// The solver gives the textbook form's coefficients bit for bit: random
// systems, normal equations of short runs, ties of pivot magnitude, entries
// that are NaN or infinite, and systems that are singular at each column.
TEST(Lpc4Predictor, SolveGivesTheTextbookEliminationBitForBit) {
    // Seed 3 fixes the 300 systems; every third one is scaled by 1e6 to test large magnitudes.
    tq::testing::TestRandom random(3);
    std::vector<Augmented4x5> systems;
    for (int i = 0; i < 300; ++i) {
        Augmented4x5 m;
        for (auto& r : m)
            for (double& v : r) v = random.next_uniform() * (i % 3 == 0 ? 1e6 : 1.0);
        if (i % 5 == 1) m[2][0] = -m[0][0];                              // a tie in the first column
        if (i % 7 == 2) m[i % 4][i % 4] = 0.0;                           // a zero on the diagonal
        if (i % 11 == 3) m[1][1] = std::numeric_limits<double>::quiet_NaN();
        if (i % 13 == 4) m[3][2] = std::numeric_limits<double>::infinity();
        if (i % 17 == 5) m[3] = m[1];                                    // singular
        // Two tiny opposite entries in column 3 put the pivot magnitude just under the 1e-18
        // threshold.
        if (i % 19 == 6) m[2][3] = 1e-30, m[3][3] = -1e-30;
        systems.push_back(m);
    }
    for (const Augmented4x5& m : systems) {
        // Both outputs start from the same sentinel, so a failed solve that leaves them alone
        // still compares equal.
        PredictorCoefficients want = {7.0, 7.0, 7.0, 7.0}, got = want;
        const bool ok = textbook_solve(m, want);
        ASSERT_EQ(solve_4x4(m, got), ok);
        // memcmp compares bit patterns, so NaNs, infinities and signed zeros must match as well as
        // ordinary values.
        ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof want), 0) << m[0][0] << " " << m[1][1];
    }
}

// Sums the squared one-step prediction error over t = 4..n-1, which is n-4 terms. For 400 samples
// that gives the 396 used below.
double residual_sum(const std::vector<double>& x, const PredictorCoefficients& a) {
    double sum = 0.0;
    for (std::size_t t = 4; t < x.size(); ++t) {
        const double e = x[t] - (a[0] * x[t - 1] + a[1] * x[t - 2] + a[2] * x[t - 3] + a[3] * x[t - 4]);
        sum += e * e;
    }
    return sum;
}

TEST(Lpc4Predictor, DesignIsTheLeastSquaresPredictor) {
    tq::testing::TestRandom random(3);
    std::vector<double> x(400);
    for (std::size_t t = 4; t < x.size(); ++t)
        x[t] = 1.6 * x[t - 1] - 0.9 * x[t - 2] + 0.1 * x[t - 3] - 0.05 * x[t - 4] + 100.0 * random.next_uniform();
    // The ridge of 1e-9 is small enough that the design stays a least-squares minimum within the
    // 1e-3 steps checked below.
    const Lpc4Design d = design_lpc4_predictor(x.data(), 400, config(3.0, 1e-9));
    ASSERT_TRUE(d.valid);
    // Any small change of any coefficient predicts worse.
    const double best = residual_sum(x, d.coefficients);
    for (int i = 0; i < 4; ++i) {
        for (double delta : {-1e-3, 1e-3}) {
            PredictorCoefficients moved = d.coefficients;
            moved[i] += delta;
            EXPECT_GT(residual_sum(x, moved), best) << i << " " << delta;
        }
    }
    double energy = 0.0;
    for (std::size_t t = 4; t < 400; ++t) energy += x[t] * x[t];
    // Exact equality requires the design to sum x[4..399] in this same order and divide by 396.
    EXPECT_EQ(d.signal_energy, energy / 396);
    EXPECT_EQ(d.residual_mse, best / 396);
    EXPECT_NEAR(d.gain_db, 10.0 * std::log10(energy / best), 1e-9);
    EXPECT_GT(d.gain_db, 3.0);
    EXPECT_TRUE(d.use);
    // A minimum just 0.01 dB above the achieved gain turns `use` off, so `use` requires gain >=
    // minimum.
    EXPECT_FALSE(design_lpc4_predictor(x.data(), 400, config(d.gain_db + 0.01, 1e-9)).use);
}

// For a constant run every entry of the normal matrix is equal, giving rank 1. Ridge loading of
// zero or below is no help.
TEST(Lpc4Predictor, ConstantRunIsSingularWithoutRidgeLoading) {
    const std::vector<double> dc(12, 250.0);
    for (double ridge : {0.0, -1.0}) {
        const Lpc4Design d = design_lpc4_predictor(dc.data(), 12, config(3.0, ridge));
        EXPECT_FALSE(d.valid);
        EXPECT_FALSE(d.use);
        EXPECT_EQ(d.coefficients, (PredictorCoefficients{}));
        // A failed design still reports the mean square, 250^2, and sets the residual equal to it,
        // so the gain is 0 dB.
        EXPECT_EQ(d.signal_energy, 250.0 * 250.0);
        EXPECT_EQ(d.residual_mse, d.signal_energy);
        EXPECT_EQ(d.gain_db, 0.0);
    }
    const Lpc4Design loaded = design_lpc4_predictor(dc.data(), 12, config(3.0, 1e-9));
    EXPECT_TRUE(loaded.valid);
    EXPECT_TRUE(loaded.use);
    const double sum = loaded.coefficients[0] + loaded.coefficients[1] + loaded.coefficients[2] + loaded.coefficients[3];
    // With loading, the taps sum to 1, which predicts a constant run exactly.
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST(Lpc4Predictor, FiveSamplesGiveOneResidualTerm) {
    // Only t = 4 has four past samples, so both means have one term: energy is 4^2 = 16, and the
    // prediction uses x[3] = 0.5, x[2] = 3, x[1] = -2, x[0] = 1.
    const double x[5] = {1.0, -2.0, 3.0, 0.5, 4.0};
    const Lpc4Design d = design_lpc4_predictor(x, 5, config(-1000.0, 1e-9));
    EXPECT_EQ(d.signal_energy, 16.0);
    ASSERT_TRUE(std::isfinite(d.residual_mse));
    const double e = 4.0 - (d.coefficients[0] * 0.5 + d.coefficients[1] * 3.0 + d.coefficients[2] * -2.0 +
                            d.coefficients[3] * 1.0);
    EXPECT_EQ(d.residual_mse, e * e);
}

TEST(Lpc4Predictor, LargeCoefficientSumIsNeverUsed) {
    // Growing by 4x a sample: perfectly predictable, but |a| sums to about 5.
    std::vector<double> x(10);
    // ldexp(1, 2t) is exactly 4^t, from 1 up to 4^9.
    for (std::size_t t = 0; t < x.size(); ++t) x[t] = std::ldexp(1.0, static_cast<int>(2 * t));
    const Lpc4Design d = design_lpc4_predictor(x.data(), 10, config(-1000.0, 1e-9));
    const double sum = std::fabs(d.coefficients[0]) + std::fabs(d.coefficients[1]) + std::fabs(d.coefficients[2]) +
                       std::fabs(d.coefficients[3]);
    EXPECT_GT(sum, 3.5);
    EXPECT_GT(d.gain_db, 40.0);
    EXPECT_FALSE(d.valid);
    EXPECT_FALSE(d.use);
    // An invalid design keeps the subband's prediction off, even with a minimum gain of -1000 dB.
    EXPECT_FALSE(choose_subband_predictor(x.data(), 10, config(-1000.0, 1e-9), 24).prediction_on);
}

TEST(Lpc4Predictor, ArgumentErrorsInOrder) {
    const double x[5] = {};
    PredictorConfig wrong = config(3.0, 1e-9);
    wrong.order = 3;
    // A null pointer is reported before the wrong order, and the next call shows the order is
    // checked before the sample count.
    expect_throw_message<std::invalid_argument>([&] { design_lpc4_predictor(nullptr, 1, wrong); },
                                                "null predictor samples");
    expect_throw_message<std::invalid_argument>([&] { design_lpc4_predictor(x, 1, wrong); },
                                                "DTS Core predictor order is 4");
    // Four samples are refused, so at least five are needed to leave one residual term.
    expect_throw_message<std::invalid_argument>([&] { design_lpc4_predictor(x, 4, config(3.0, 1e-9)); },
                                                "not enough samples for 4-tap predictor");
}

TEST(Lpc4Predictor, SubbandPredictorForATone) {
    const std::vector<double> x = tone(12, 0.4, 3000.0, 1.0, 5);
    const SubbandPredictor p = choose_subband_predictor(x.data(), 12, config(3.0, 1e-9), 24);
    ASSERT_TRUE(p.design.use);
    ASSERT_TRUE(p.vq.found);
    EXPECT_TRUE(p.prediction_on);
    EXPECT_GE(p.vq.gain_db, 3.0);
    // The row is the best of the design's shortlist on these samples.
    const PvqChoice again = select_adpcm_pvq_default(x.data(), 12, p.design.coefficients, 24);
    EXPECT_EQ(again.index, p.vq.index);
    EXPECT_EQ(again.residual_mse, p.vq.residual_mse);
}

TEST(Lpc4Predictor, GoodDesignWhoseCodebookRowsPredictBadlyStaysOff) {
    // The least-squares design nearly cancels the tone; no codebook row comes
    // close, so with a demanding minimum gain only the design qualifies.
    const std::vector<double> x = tone(12, 0.4, 3000.0, 0.01, 5);
    // At 60 dB the design qualifies but the chosen codebook row does not. Prediction stays off, so
    // it depends on the row's gain, not the design's.
    const SubbandPredictor p = choose_subband_predictor(x.data(), 12, config(60.0, 1e-9), 24);
    EXPECT_TRUE(p.design.use);
    EXPECT_GE(p.design.gain_db, 60.0);
    EXPECT_TRUE(p.vq.found);
    EXPECT_LT(p.vq.gain_db, 60.0);
    EXPECT_FALSE(p.prediction_on);
}

TEST(Lpc4Predictor, UnusedDesignLeavesTheCodebookAlone) {
    tq::testing::TestRandom random(9);
    std::vector<double> noise(12);
    for (double& v : noise) v = 1000.0 * random.next_uniform();
    // 200 dB is out of reach, so `use` is false. The codebook search is then skipped, leaving
    // `found` false and the index 0.
    const SubbandPredictor p = choose_subband_predictor(noise.data(), 12, config(200.0, 1e-9), 24);
    EXPECT_FALSE(p.design.use);
    EXPECT_FALSE(p.vq.found);
    EXPECT_EQ(p.vq.index, 0);
    EXPECT_FALSE(p.prediction_on);
}

}  // namespace
