// The flatness's logarithm: close to the exact one over the normal range,
// NaN outside it, and the same bits from the plain and AVX2 sums.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ac3/planning/series_log.h"
#include "platform/cpu_features.h"
#include "testing/signals.h"

namespace tq::ac3 {
namespace {

constexpr double k_sqrt_2 = 1.4142135623730951;

// Mantissas on both sides of the halving at sqrt 2, powers of two, the ends
// of the normal range and what lies beyond them.
std::vector<double> edge_values() {
    std::vector<double> v = {1.0, 2.0, 0.5, 1e-30, 1e-12, 3.0, 1e300,
                             k_sqrt_2, std::nextafter(k_sqrt_2, 2.0), std::nextafter(k_sqrt_2, 1.0),
                             k_sqrt_2 * 1024.0, std::nextafter(k_sqrt_2, 2.0) / 4096.0,
                             std::nextafter(1.0, 0.0), std::nextafter(2.0, 0.0),
                             std::numeric_limits<double>::min(), std::numeric_limits<double>::max()};
    for (int e = -1022; e <= 1023; e += 97) v.push_back(std::ldexp(1.2345678901234567, e));
    return v;
}

TEST(Ac3SeriesLog, MatchesTheLogarithmOverTheNormalRangeAndIsNanOutsideIt) {
    for (double x : edge_values()) {
        EXPECT_NEAR(series_log(x), std::log(x), 1e-12 * std::max(1.0, std::fabs(std::log(x)))) << x;
    }
    for (double x : {0.0, -1.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(series_log(x))) << x;
    }
}

// Sums of every length up to a few steps of four (the tail taken alone),
// with a step that holds a value outside the normal range, bit for bit.
TEST(Ac3SeriesLog, PlainAndAvx2SumsAreTheSameBits) {
    if (!platform::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU";
    tq::testing::TestRandom random(7);
    std::vector<double> values = edge_values();
    for (int i = 0; i < 253; ++i) {
        const double spread = std::ldexp(double(random.next_u64() >> 11) / 9007199254740992.0, int(random.next_u64() % 120) - 90);
        values.push_back(spread);
    }
    const auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
    for (double offset : {0.0, 1e-30, 2.5e-14}) {
        for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7},
                                  std::size_t{253}, values.size()}) {
            const double plain = sum_of_series_logs(values.data(), count, offset, DctKernel::generic);
            EXPECT_TRUE(same(plain, sum_of_series_logs(values.data(), count, offset, DctKernel::avx2)))
                << offset << " " << count;
        }
    }
    for (double outside : {0.0, -1e-3, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        std::vector<double> with = values;
        with[5] = outside;
        const double plain = sum_of_series_logs(with.data(), 253, 0.0, DctKernel::generic);
        EXPECT_TRUE(std::isnan(plain)) << outside;
        EXPECT_TRUE(same(plain, sum_of_series_logs(with.data(), 253, 0.0, DctKernel::avx2))) << outside;
    }
}

}  // namespace
}  // namespace tq::ac3
