// A channel's running energies: the same bits from the plain and AVX2
// sums, with non-finite squares adding nothing.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ac3/planning/coefficient_energies.h"
#include "platform/cpu_features.h"
#include "testing/signals.h"

namespace tq::ac3 {
namespace {

constexpr double k_inf = std::numeric_limits<double>::infinity();

TEST(Ac3CoefficientEnergies, NonFiniteSquaresAddNothing) {
    const std::vector<double> x = {0.5, std::numeric_limits<double>::quiet_NaN(), -k_inf, 1e200, -3.0, 1e-170};
    for (DctKernel kernel : {DctKernel::generic, DctKernel::avx2}) {
        if (kernel == DctKernel::avx2 && !platform::cpu_has_avx2()) continue;
        std::vector<double> e(x.size(), 1.0);
        add_energies(x.data(), e.data(), x.size(), kernel);
        EXPECT_EQ(e, (std::vector<double>{1.25, 1.0, 1.0, 1.0, 10.0, 1.0})) << int(kernel);
    }
}

// Six blocks of coefficients over every short length (the tail alone) and
// a whole channel's 253, with the edges of the finite range, bit for bit.
TEST(Ac3CoefficientEnergies, PlainAndAvx2AreTheSameBits) {
    if (!platform::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU";
    tq::testing::TestRandom random(11);
    std::vector<std::vector<double>> blocks(6, std::vector<double>(253));
    for (auto& b : blocks) {
        for (double& v : b) v = std::ldexp(random.next_uniform(), int(random.next_u64() % 80) - 60);
    }
    const double edges[] = {std::numeric_limits<double>::quiet_NaN(), k_inf, -k_inf, 1.3407807929942596e154,
                            1.3407807929942597e154, std::numeric_limits<double>::denorm_min(), -0.0,
                            std::numeric_limits<double>::max()};
    for (std::size_t i = 0; i < std::size(edges); ++i) blocks[i % 6][7 * i + 2] = edges[i];
    for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 8u, 253u}) {
        std::vector<double> plain(count, 0.0), avx2(count, 0.0);
        for (const auto& b : blocks) {
            add_energies(b.data(), plain.data(), count, DctKernel::generic);
            add_energies(b.data(), avx2.data(), count, DctKernel::avx2);
        }
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(plain[k]), std::bit_cast<std::uint64_t>(avx2[k])) << count << " " << k;
        }
    }
}

}  // namespace
}  // namespace tq::ac3
