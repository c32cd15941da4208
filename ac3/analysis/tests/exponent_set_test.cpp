#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "ac3/analysis/exponent_set.h"
#include "platform/cpu_features.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace tq::ac3 {
namespace {

using tq::testing::expect_throw_message;

// What a decoder rebuilds from a set: the absolute value, then each group's
// three differences, each covering the strategy's group size.
std::vector<int> decode_set(const ExponentSet& set, std::uint32_t n, int reference) {
    const int g = set.strategy == k_exp_d15 ? 1 : (set.strategy == k_exp_d25 ? 2 : 4);
    std::vector<int> values = {reference};
    for (std::uint8_t code : set.groups) {
        const int d[3] = {code / 25 - 2, (code % 25) / 5 - 2, code % 5 - 2};
        for (int i = 0; i < 3; ++i) values.push_back(values.back() + d[i]);
    }
    std::vector<int> out(n);
    out[0] = values[0];
    for (std::uint32_t k = 1; k < n; ++k) out[k] = values[1 + (k - 1) / g];
    return out;
}

std::vector<std::uint8_t> random_exponents(std::uint64_t seed) {
    tq::testing::TestRandom random(seed);
    std::vector<std::uint8_t> e(256);
    for (auto& v : e) v = static_cast<std::uint8_t>(random.next_u64() % 25);
    return e;
}

TEST(Ac3ExponentSets, GroupsDecodeToThePlannedExponentsForEveryStrategy) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        const auto raw = random_exponents(seed);
        for (std::uint8_t strategy : {k_exp_d15, k_exp_d25, k_exp_d45}) {
            for (std::uint32_t n : {73u, 157u, 217u, 253u, 7u}) {
                const ExponentSet set = prepare_exponent_set(raw, strategy, n);
                const std::vector<int> decoded = decode_set(set, n, set.first_exponent);
                ASSERT_EQ(set.exponents.size(), n);
                for (std::uint32_t k = 0; k < n; ++k) {
                    ASSERT_EQ(decoded[k], set.exponents[k]) << int(strategy) << " n " << n << " k " << k;
                    ASSERT_LE(set.exponents[k], std::min<int>(raw[k], 24)) << "values only go down";
                }
                EXPECT_LE(set.first_exponent, 15);
                // The costing path decodes the same exponents without the set.
                std::array<std::uint8_t, 256> exponents{};
                decode_exponent_set(raw, strategy, n, exponents);
                ASSERT_TRUE(std::equal(set.exponents.begin(), set.exponents.end(), exponents.begin()));
                EXPECT_EQ(exponent_group_count(strategy, n), set.groups.size());
            }
        }
    }
}

// D15 lowers each exponent only as far as the slew limit needs: the result is
// the greatest set at or below the raw exponents (first one at most 15) whose
// neighbours differ by at most 2, found here by lowering until nothing moves.
TEST(Ac3ExponentSets, D15LowersOnlyAsFarAsTheSlewLimitNeeds) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        std::vector<std::uint8_t> raw = random_exponents(seed);
        if (seed % 2 == 0) {
            for (std::size_t k = 0; k < raw.size(); ++k) raw[k] = k % 40 < 20 ? 24 : raw[k] % 3;  // steep cliffs
        }
        for (std::uint32_t n : {7u, 73u, 253u}) {
            std::vector<int> expected(raw.begin(), raw.begin() + n);
            expected[0] = std::min(expected[0], 15);
            for (bool moved = true; moved;) {
                moved = false;
                for (std::uint32_t k = 1; k < n; ++k) {
                    if (expected[k] > expected[k - 1] + 2) expected[k] = expected[k - 1] + 2, moved = true;
                    if (expected[k - 1] > expected[k] + 2) expected[k - 1] = expected[k] + 2, moved = true;
                }
            }
            const ExponentSet set = prepare_exponent_set(raw, k_exp_d15, n);
            for (std::uint32_t k = 0; k < n; ++k) ASSERT_EQ(set.exponents[k], expected[k]) << seed << " " << k;
        }
    }
}

TEST(Ac3ExponentSets, CouplingReferenceStaysEvenAndDecodesAfterTheSlewLimit) {
    std::vector<std::uint8_t> m(256, 24);
    for (int k = 97; k < 205; ++k) m[k] = static_cast<std::uint8_t>(8 + (k % 5));
    m[97] = 20;  // lowered by the next exponent: the reference must follow
    m[98] = 0;
    const ExponentSet set = prepare_coupling_exponent_set(m, 97, 205);
    ASSERT_EQ(set.exponents.size(), 205u);
    EXPECT_EQ(set.exponents[50], 24);
    const std::vector<int> decoded = decode_set(set, 205 - 97 + 1, 2 * set.first_exponent);
    for (int i = 0; i < 205 - 97; ++i) EXPECT_EQ(decoded[i + 1], set.exponents[97 + i]) << i;
    EXPECT_EQ(set.groups.size(), 36u);
    expect_throw_message<std::runtime_error>([&] { prepare_coupling_exponent_set(m, 97, 204); },
                                             "invalid coupling exponent range");
}

TEST(Ac3ExponentSets, RefusesReuseAndBadCounts) {
    const auto raw = random_exponents(1);
    expect_throw_message<std::runtime_error>([&] { prepare_exponent_set(raw, k_exp_reuse, 73); },
                                             "cannot prepare a reuse exponent set");
    expect_throw_message<std::runtime_error>([&] { prepare_exponent_set(raw, k_exp_d15, 0); },
                                             "invalid exponent coefficient count");
    expect_throw_message<std::runtime_error>([&] { prepare_exponent_set(raw, k_exp_d15, 257); },
                                             "invalid exponent coefficient count");
    expect_throw_message<std::runtime_error>([&] { prepare_exponent_set(raw, 4, 73); },
                                             "reuse is not a transmitted exponent set");
    std::array<std::uint8_t, 256> out{};
    expect_throw_message<std::runtime_error>([&] { decode_exponent_set(raw, k_exp_d15, 257, out); },
                                             "invalid exponent coefficient count");
    expect_throw_message<std::runtime_error>(
        [&] { decode_exponent_set(raw, k_exp_d15, 73, std::span<std::uint8_t>(out.data(), 72)); },
        "invalid exponent coefficient count");
}

// The slew limit's running minima eight values at a time against one at a
// time: every length up to a few registers (the ends taken one at a time)
// and a whole channel, random values, steep cliffs and falls to 0, with and
// without an even reference.
TEST(Ac3ExponentSets, PlainAndAvx2SlewLimitsLowerAlike) {
    if (!tq::platform::cpu_has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        tq::testing::TestRandom random(seed);
        std::vector<int> raw(257);
        for (std::size_t k = 0; k < raw.size(); ++k) {
            const int r = static_cast<int>(random.next_u64() % 25);
            raw[k] = seed % 3 == 0 ? r : (seed % 3 == 1 ? (k % 19 < 9 ? 24 : r % 3) : (k % 11 == 5 ? 0 : 24));
        }
        raw[0] = std::min(raw[0], 15);
        for (std::size_t size = 0; size <= 257; size += size < 34 ? 1 : 37) {
            for (bool even : {false, true}) {
                std::vector<int> plain(raw.begin(), raw.begin() + size);
                std::vector<int> avx2 = plain;
                slew_limit_values(plain, even, DctKernel::generic);
                slew_limit_values(avx2, even, DctKernel::avx2);
                ASSERT_EQ(plain, avx2) << seed << " size " << size << " even " << even;
            }
        }
    }
}

}  // namespace
}  // namespace tq::ac3
