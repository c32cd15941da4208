// The prediction codebook shortlist and the choice of a codebook row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dts/quant/adpcm_vq.h"
#include "dts/quant/adpcm_vq_table.h"
#include "dts/quant/open_loop_error.h"
#include "dts/quant/vq_nearest_rows.h"
#include "platform/cpu_features.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;

using tq::testing::expect_throw_message;

double distance(const PredictorCoefficients& t, const std::int16_t* row) {
    double d = 0.0;
    for (int j = 0; j < 4; ++j) {
        const double e = t[j] - row[j] / 8192.0;
        d += e * e;
    }
    return d;
}

// The slow definition: every row's (distance, row), fully sorted.
std::vector<std::uint32_t> reference_shortlist(const PredictorCoefficients& t, const std::int16_t* table,
                                               std::uint32_t rows, std::uint32_t k) {
    std::vector<std::pair<double, std::uint32_t>> all;
    for (std::uint32_t r = 0; r < rows; ++r) all.emplace_back(distance(t, table + 4 * r), r);
    std::sort(all.begin(), all.end());
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < std::min(k, rows); ++i) out.push_back(all[i].second);
    return out;
}

PredictorCoefficients random_target(tq::testing::TestRandom& random) {
    return {1.2 * random.next_uniform() + 0.6, 0.9 * random.next_uniform(), 0.6 * random.next_uniform(),
            0.4 * random.next_uniform()};
}

TEST(AdpcmVq, CoefficientsOfARow) {
    const PredictorCoefficients c0 = adpcm_vq_coefficients(0);
    EXPECT_EQ(c0[0], 9928 / 8192.0);
    EXPECT_EQ(c0[3], -1263 / 8192.0);
    const PredictorCoefficients last = adpcm_vq_coefficients(4095);
    EXPECT_EQ(last[1], -6997 / 8192.0);
    EXPECT_EQ(last[2], 5309 / 8192.0);
    expect_throw_message<std::out_of_range>([] { adpcm_vq_coefficients(4096); }, "DTS ADPCM PVQ index out of range");
}

// The built-in codebook is searched through a tree; the result must be the
// prefix of the full (distance, row) order for any target: random ones, ones
// on a codebook row, midpoints of two rows (an exact distance tie), far away
// and infinite ones, and for shortlists of any length.
TEST(AdpcmVq, ShortlistIsThePrefixOfTheExactDistanceOrder) {
    tq::testing::TestRandom random(7);
    std::vector<PredictorCoefficients> targets;
    for (int i = 0; i < 120; ++i) targets.push_back(random_target(random));
    for (int i = 0; i < 40; ++i) {
        // A row and its nearest neighbour: their midpoint ties them exactly.
        const auto a = static_cast<std::uint16_t>(random.next_u64() % 4096);
        const PredictorCoefficients ca = adpcm_vq_coefficients(a);
        const auto b = static_cast<std::uint16_t>(reference_shortlist(ca, kAdpcmVqTable.data(), 4096, 2)[1]);
        const PredictorCoefficients cb = adpcm_vq_coefficients(b);
        targets.push_back(ca);
        targets.push_back({(ca[0] + cb[0]) / 2, (ca[1] + cb[1]) / 2, (ca[2] + cb[2]) / 2, (ca[3] + cb[3]) / 2});
    }
    const double inf = std::numeric_limits<double>::infinity();
    targets.push_back({40.0, -40.0, 0.0, 3.0});
    targets.push_back({inf, 0.0, 0.0, 0.0});
    targets.push_back({0.0, -inf, 0.0, inf});

    // A copy of the built-in table takes the general path; both must agree.
    const std::vector<std::int16_t> copy(kAdpcmVqTable.begin(), kAdpcmVqTable.end());
    for (const PredictorCoefficients& t : targets) {
        for (std::uint32_t k : {1u, 2u, 24u, 40u, 300u}) {
            const auto want = reference_shortlist(t, kAdpcmVqTable.data(), 4096, k);
            ASSERT_EQ(adpcm_pvq_shortlist(t, kAdpcmVqTable.data(), 4096, k), want) << t[0] << " " << t[1] << " " << k;
            if (k == 24) {
                ASSERT_EQ(adpcm_pvq_shortlist(t, copy.data(), 4096, k), want);
            }
            // The plain kernels and (where the processor has them) the AVX2 ones.
            ASSERT_EQ(nearest_builtin_vq_rows(t, k, false), want) << t[0] << " " << t[1] << " " << k;
            if (tq::platform::cpu_has_avx2()) {
                ASSERT_EQ(nearest_builtin_vq_rows(t, k, true), want) << t[0] << " " << t[1] << " " << k;
            }
        }
    }
    // Fewer rows than asked for: all of them, in order.
    const PredictorCoefficients t = {1.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(adpcm_pvq_shortlist(t, kAdpcmVqTable.data(), 300, 1000), reference_shortlist(t, kAdpcmVqTable.data(), 300, 1000));
    EXPECT_EQ(adpcm_pvq_shortlist(t, kAdpcmVqTable.data(), 4096, 5000).size(), 4096u);
    EXPECT_TRUE(adpcm_pvq_shortlist(t, nullptr, 0, 5).empty());
}

TEST(AdpcmVq, ShortlistTiesAndNearTies) {
    // Rows 0 and 2 are identical, so their distances tie exactly: the lower
    // row comes first wherever they land. Row 1 differs from them by 1 in Q13
    // in one coefficient, which moves the distance only in the ninth
    // significant digit: it is still ordered by its exact distance.
    const std::int16_t table[] = {
        4096, 100, 0, 0,  //
        4096, 101, 0, 0,  //
        4096, 100, 0, 0,  //
        -8000, 0, 0, 0,   //
    };
    const PredictorCoefficients far_target = {-30.0, 0.0, 0.0, 0.0};
    const PredictorCoefficients near_target = {0.5, 101 / 8192.0, 0.0, 0.0};
    EXPECT_EQ(adpcm_pvq_shortlist(far_target, table, 4, 4), (std::vector<std::uint32_t>{3, 0, 2, 1}));
    EXPECT_EQ(adpcm_pvq_shortlist(near_target, table, 4, 4), (std::vector<std::uint32_t>{1, 0, 2, 3}));
    EXPECT_EQ(adpcm_pvq_shortlist(near_target, table, 4, 2), (std::vector<std::uint32_t>{1, 0}));
    const double d0 = distance(far_target, table), d1 = distance(far_target, table + 4);
    ASSERT_LT(std::fabs(d1 - d0), 1e-8 * d0);  // a near tie indeed
}

TEST(AdpcmVq, ShortlistOfANanTargetIsTheFirstRows) {
    const PredictorCoefficients t = {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0};
    EXPECT_EQ(adpcm_pvq_shortlist(t, kAdpcmVqTable.data(), 4096, 3), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(AdpcmVq, ArgumentErrors) {
    const PredictorCoefficients t{};
    const double x[6] = {1, 2, 3, 4, 5, 6};
    expect_throw_message<std::invalid_argument>([&] { adpcm_pvq_shortlist(t, nullptr, 4, 3); }, "null ADPCM VQ table");
    expect_throw_message<std::invalid_argument>([&] { adpcm_pvq_shortlist(t, kAdpcmVqTable.data(), 4, 0); },
                                                "ADPCM shortlist must be non-zero");
    const std::string few = "not enough samples for DTS ADPCM PVQ selection";
    expect_throw_message<std::invalid_argument>([&] { select_adpcm_pvq_default(nullptr, 6, t, 4); }, few);
    expect_throw_message<std::invalid_argument>([&] { select_adpcm_pvq_default(x, 4, t, 4); }, few);
    expect_throw_message<std::invalid_argument>([&] { select_adpcm_pvq_default(x, 6, t, 0); },
                                                "ADPCM shortlist must be non-zero");
    EXPECT_FALSE(select_adpcm_pvq(x, 6, t, nullptr, 0, 4).found);
}

TEST(AdpcmVq, SelectionPicksTheLowestOpenLoopErrorOfTheShortlist) {
    tq::testing::TestRandom random(11);
    std::vector<double> x(40);
    // A resonant subband-like run: x[t] = 1.6 x[t-1] - 0.8 x[t-2] + noise.
    x[0] = 1000.0;
    x[1] = 1500.0;
    for (std::size_t t = 2; t < x.size(); ++t) x[t] = 1.6 * x[t - 1] - 0.8 * x[t - 2] + 50.0 * random.next_uniform();
    const PredictorCoefficients target = {1.6, -0.8, 0.0, 0.0};
    const PvqChoice choice = select_adpcm_pvq_default(x.data(), 40, target, 24);
    ASSERT_TRUE(choice.found);

    double best = std::numeric_limits<double>::infinity();
    double signal = 0.0;
    for (const std::uint32_t row : adpcm_pvq_shortlist(target, kAdpcmVqTable.data(), 4096, 24)) {
        const PredictorCoefficients c = adpcm_vq_coefficients(static_cast<std::uint16_t>(row));
        double sum = 0.0;
        for (std::size_t t = 4; t < 40; ++t) {
            const double e = x[t] - (c[0] * x[t - 1] + c[1] * x[t - 2] + c[2] * x[t - 3] + c[3] * x[t - 4]);
            sum += e * e;
        }
        best = std::min(best, sum / 36);
    }
    for (std::size_t t = 4; t < 40; ++t) signal += x[t] * x[t];
    EXPECT_EQ(choice.residual_mse, best);
    EXPECT_EQ(choice.coefficients, adpcm_vq_coefficients(choice.index));
    EXPECT_NEAR(choice.gain_db, 10.0 * std::log10(signal / 36 / best), 1e-9);
    EXPECT_GT(choice.gain_db, 10.0);
}

// Rows that differ only in their lag-4 coefficient predict a run whose
// x[t-4] terms are all zero identically: the lower row wins the tie even when
// the shortlist offers the higher one first, and also when its error is larger
// by less than the relative tolerance.
TEST(AdpcmVq, SelectionBreaksTiesWithinToleranceByLowerRow) {
    const double x[5] = {0.0, 3.0, -2.0, 5.0, 7.0};  // one residual term, x[0] = 0
    const std::int16_t table[] = {
        8192, 0, 0, 4000,  // row 0
        8192, 0, 0, 100,   // row 1: nearest to the target
    };
    const PredictorCoefficients target = {1.0, 0.0, 0.0, 100 / 8192.0};
    ASSERT_EQ(adpcm_pvq_shortlist(target, table, 2, 2), (std::vector<std::uint32_t>{1, 0}));
    const PvqChoice tie = select_adpcm_pvq(x, 5, target, table, 2, 2);
    EXPECT_EQ(tie.index, 0);
    EXPECT_EQ(tie.residual_mse, 4.0);  // (7 - 5)^2

    // Row 1 better by about 2.4e-9 relative (its lag-4 term predicts
    // 1/8192 of y[0]): within the tolerance, so the lower row still wins.
    const std::int16_t near_table[] = {
        8192, 0, 0, 0,  // row 0: error (2e5 - 1e5)^2
        8192, 0, 0, 1,  // row 1
    };
    const double y[5] = {1.0, 0.0, 0.0, 1e5, 2e5};
    const PredictorCoefficients near_target = {1.0, 0.0, 0.0, 1 / 8192.0};
    ASSERT_EQ(adpcm_pvq_shortlist(near_target, near_table, 2, 2), (std::vector<std::uint32_t>{1, 0}));
    const PvqChoice near = select_adpcm_pvq(y, 5, near_target, near_table, 2, 2);
    EXPECT_EQ(near.index, 0);
    EXPECT_EQ(near.residual_mse, 1e10);
    // Better by clearly more than the tolerance: the higher row wins.
    const std::int16_t split_table[] = {
        8192, 0, 0, 0,   // row 0: error 1e10
        16384, 0, 0, 0,  // row 1: predicts 2e5 exactly
    };
    EXPECT_EQ(select_adpcm_pvq(y, 5, near_target, split_table, 2, 2).index, 1);
}

TEST(AdpcmVq, GainOfSilenceAndOfPerfectPrediction) {
    const double zeros[6] = {};
    EXPECT_EQ(select_adpcm_pvq_default(zeros, 6, {1.0, 0.0, 0.0, 0.0}, 4).gain_db, 0.0);
    // x[t] = x[t-1]: a row of exactly 1, 0, 0, 0 predicts it perfectly.
    const std::int16_t table[] = {8192, 0, 0, 0};
    const double dc[6] = {3.0, 3.0, 3.0, 3.0, 3.0, 3.0};
    const PvqChoice perfect = select_adpcm_pvq(dc, 6, {1.0, 0.0, 0.0, 0.0}, table, 1, 1);
    EXPECT_EQ(perfect.residual_mse, 0.0);
    EXPECT_EQ(perfect.gain_db, 300.0);
}

// The rows' open-loop errors, four rows to a vector where the processor has
// AVX2: bit for bit the plain ones, for any number of rows and samples.
TEST(AdpcmVq, OpenLoopErrorsOfRowsAreTheSameInEveryKernel) {
    tq::testing::TestRandom random(5);
    std::vector<double> x(40);
    for (double& v : x) v = 3000.0 * random.next_uniform();
    std::vector<std::uint32_t> rows(11);
    for (std::uint32_t& r : rows) r = static_cast<std::uint32_t>(random.next_u64() % 4096);
    for (const std::uint32_t n : {5u, 12u, 40u}) {
        for (std::uint32_t count = 0; count <= rows.size(); ++count) {
            std::vector<double> plain(count), vector(count);
            open_loop_mse(x.data(), n, kAdpcmVqTable.data(), rows.data(), count, plain.data(), false);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::int16_t* e = kAdpcmVqTable.data() + 4 * rows[i];
                double sum = 0.0;
                for (std::uint32_t t = 4; t < n; ++t) {
                    const double p = e[0] / 8192.0 * x[t - 1] + e[1] / 8192.0 * x[t - 2] + e[2] / 8192.0 * x[t - 3] +
                                     e[3] / 8192.0 * x[t - 4];
                    sum += (x[t] - p) * (x[t] - p);
                }
                ASSERT_EQ(plain[i], sum / (n - 4)) << n << " " << i;
            }
            if (count == 0 || !tq::platform::cpu_has_avx2()) continue;
            open_loop_mse(x.data(), n, kAdpcmVqTable.data(), rows.data(), count, vector.data(), true);
            ASSERT_EQ(std::memcmp(plain.data(), vector.data(), count * sizeof(double)), 0) << n << " " << count;
        }
    }
}

}  // namespace
