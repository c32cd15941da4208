#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ac3/alloc/mantissa_quantizer.h"
#include "ac3/bitstream/bit_writer.h"
#include "platform/cpu_features.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace tq::ac3 {
namespace {

using tq::testing::expect_throw_message;

// The builds to compare: plain, and AVX2 where the CPU has it.
std::vector<DctKernel> kernels() {
    if (tq::platform::cpu_has_avx2()) return {DctKernel::generic, DctKernel::avx2};
    return {DctKernel::generic};
}

TEST(Ac3Mantissas, GroupedBitCountsRunAcrossChannels) {
    const std::vector<std::vector<std::uint8_t>> four_bap1 = {{1, 1}, {1, 1}};
    EXPECT_EQ(count_mantissa_bits(four_bap1), 10u);
    const std::vector<std::vector<std::uint8_t>> five_bap4 = {{4, 4, 4, 4, 4}};
    EXPECT_EQ(count_mantissa_bits(five_bap4), 21u);
    const std::vector<std::vector<std::uint8_t>> mixed = {{0, 2, 3, 5}, {6, 13, 14, 15, 2}};
    EXPECT_EQ(count_mantissa_bits(mixed), 7u + 3 + 4 + 5 + 12 + 14 + 16);
    expect_throw_message<std::runtime_error>([] { mantissa_bits_for_bap(16); }, "invalid bap");
}

TEST(Ac3Mantissas, QuantiserCodesAtTheEdges) {
    struct Case {
        double m;
        std::uint8_t bap;
        std::uint32_t code;
    };
    const Case cases[] = {
        {-2.0 / 3.0, 1, 0}, {0.0, 1, 1},  {2.0 / 3.0, 1, 2},  {1.0, 1, 2},      {-1.0, 5, 0},      {0.0, 5, 7},
        {-1.0, 15, 0x8000}, {1.0, 15, 0x7FFF}, {1.0, 6, 15},   {-1.0, 6, 16},   {0.0, 9, 0},
        // Rounding to nearest on the two's-complement quantisers: 0.2 x 16 = 3.2 -> 3,
        // 0.23 x 16 = 3.68 -> 4, -0.2 x 16 = -3.2 -> -3 (29 in 5 bits).
        {0.2, 6, 3},        {0.23, 6, 4}, {-0.2, 6, 29},
        // Exact half steps round away from zero: 2.5 -> 3, -2.5 -> -3 (29),
        // 0.5 -> 1, -0.5 -> -1 (31); just below a half step rounds down.
        {2.5 / 16, 6, 3},   {-2.5 / 16, 6, 29}, {0.5 / 16, 6, 1}, {-0.5 / 16, 6, 31},
        {std::nextafter(0.5, 0.0) / 16, 6, 0},
        // bap 2 (5 levels, step 0.4): m = 0.2 lies exactly between codes 2 and 3.
        {0.2, 2, 3},        {-0.2, 2, 2},
        // Non-finite mantissas: NaN is the zero level, infinities the end codes.
        {std::nan(""), 1, 1}, {std::nan(""), 15, 0}, {INFINITY, 15, 0x7FFF}, {-INFINITY, 3, 0},
        {std::nan(""), 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(quantize_value(c.m, c.bap), c.code) << c.m << " bap " << int(c.bap);
    expect_throw_message<std::runtime_error>([] { quantize_value(0.5, 16); }, "invalid bap");
}

// Rounding (not truncation) on bap 6..15 removes the half-step bias: the
// reconstruction error of a smooth ramp stays within half a step.
TEST(Ac3Mantissas, LongQuantisersRoundToTheNearestLevel) {
    for (std::uint8_t bap = 6; bap <= 15; ++bap) {
        const int bits = bap == 14 ? 14 : (bap == 15 ? 16 : bap - 1);
        const double step = std::ldexp(1.0, 1 - bits);
        double worst = 0.0;
        double bias = 0.0;
        for (int i = -999; i < 1000; ++i) {
            const double m = i / 1000.0 * (1.0 - step);  // inside the code range
            std::int32_t q = static_cast<std::int32_t>(quantize_value(m, bap));
            if (q >= (1 << (bits - 1))) q -= 1 << bits;
            const double error = q * step - m;
            worst = std::max(worst, std::fabs(error));
            bias += error;
        }
        EXPECT_LE(worst, step / 2 + 1e-12) << int(bap);
        EXPECT_LT(std::fabs(bias / 1999), step / 8) << int(bap);
    }
}

// The trial decoder rebuilds a block's coefficients in one pass
// (reconstruct_coefficients): every value must be the one the quantiser and
// its decoder give one coefficient at a time, to the bit, for every bap and
// exponent, at the quantisers' edges, half steps, out-of-range and
// non-finite mantissas.
TEST(Ac3Mantissas, BlockReconstructionIsEachCoefficientsToTheBit) {
    std::vector<double> mantissas = {0.0, -0.0, 1.0, -1.0, 1.5, -7.0, 1e300, -1e300, 1e-300,
                                     std::nan(""), INFINITY, -INFINITY, 1.0 - 0x1p-53, -1.0 + 0x1p-53};
    for (int levels : {3, 5, 7, 11, 15}) {
        for (int code = -1; code <= levels; ++code) {
            const double edge = (2.0 * code + 1.0 - levels) / levels;  // half way between two levels
            mantissas.insert(mantissas.end(), {edge, std::nextafter(edge, 2.0), std::nextafter(edge, -2.0)});
        }
    }
    for (int bits = 5; bits <= 16; ++bits) {
        const double half_range = std::ldexp(1.0, bits - 1);
        for (double half_step : {0.5, -0.5, 2.5, -2.5, half_range - 0.5, -half_range - 0.5}) {
            mantissas.push_back(half_step / half_range);
        }
    }
    tq::testing::TestRandom random(77);
    for (int i = 0; i < 400; ++i) mantissas.push_back(1.1 * random.next_uniform());
    int compared = 0;
    for (int exponent : {0, 1, 7, 15, 24, 25, 30}) {
        std::vector<double> coefficients;
        for (double m : mantissas) coefficients.push_back(std::ldexp(m, -exponent));
        const std::size_t n = coefficients.size();
        const std::vector<std::uint8_t> exponents(n, static_cast<std::uint8_t>(exponent));
        for (int bap = 0; bap < 16; ++bap) {
            const std::vector<std::uint8_t> baps(n, static_cast<std::uint8_t>(bap));
            for (const DctKernel kernel : kernels()) {
                std::vector<double> out(n + 2, 42.0);
                reconstruct_coefficients(coefficients.data(), exponents.data(), baps.data(), 1,
                                         static_cast<std::uint32_t>(n), out.data(), kernel);
                EXPECT_EQ(out[0], 42.0);
                EXPECT_EQ(out[n], 42.0);
                for (std::size_t k = 1; k < n; ++k) {
                    const double one = reconstructed_coefficient(coefficients[k], exponents[k], baps[k]);
                    ASSERT_EQ(std::signbit(out[k]), std::signbit(one))
                        << "bap " << bap << " mantissa " << mantissas[k] << " kernel " << int(kernel);
                    ASSERT_EQ(out[k], one) << "bap " << bap << " exponent " << exponent << " mantissa "
                                           << mantissas[k] << " kernel " << int(kernel);
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 50000);
    for (const DctKernel kernel : kernels()) {
        // The invalid bap alone, and among valid ones where four go at once.
        std::vector<double> one = {0.5, 0.5, 0.5, 0.5, 0.5};
        const std::vector<std::uint8_t> exponent(5, 3), alone = {16}, among = {3, 16, 3, 3, 3};
        std::vector<double> out(5);
        expect_throw_message<std::runtime_error>(
            [&] { reconstruct_coefficients(one.data(), exponent.data(), alone.data(), 0, 1, out.data(), kernel); },
            "invalid bap");
        expect_throw_message<std::runtime_error>(
            [&] { reconstruct_coefficients(one.data(), exponent.data(), among.data(), 0, 5, out.data(), kernel); },
            "invalid bap");
    }
}

// A channel as a decoder meets it: every bap and exponent (0..24, and a few
// past what the format codes) mixed from one coefficient to the next, runs
// of bap 0, and ranges starting and ending anywhere, so that groups of four
// hold any mixture.
TEST(Ac3Mantissas, MixedBapsAndExponentsReconstructAlikeInBothBuilds) {
    tq::testing::TestRandom random(2024);
    constexpr std::size_t n = 256;
    int compared = 0;
    for (int row = 0; row < 200; ++row) {
        std::vector<double> coefficients(n);
        std::vector<std::uint8_t> exponents(n), baps(n);
        const auto unit = [&] { return 0.5 * (random.next_uniform() + 1.0); };  // [0, 1)
        for (std::size_t k = 0; k < n; ++k) {
            exponents[k] = static_cast<std::uint8_t>(row % 10 == 0 ? 25 * unit() + 6 * (k % 2) : 25 * unit());
            baps[k] = static_cast<std::uint8_t>(row % 3 == 0 && k % 16 < 9 ? 0 : 16 * unit());
            // Mantissas on the quantisers' half-way points as well as anywhere.
            const double m = k % 4 == 0 ? 1.2 * random.next_uniform()
                                        : (std::round(64.0 * unit()) + 0.5) / 32.0 - 1.0;
            coefficients[k] = std::ldexp(m, -exponents[k]);
        }
        const auto begin = static_cast<std::uint32_t>(row % 7);
        const auto end = static_cast<std::uint32_t>(n - row % 5);
        std::vector<double> expected(n, 42.0);
        for (std::uint32_t k = begin; k < end; ++k) {
            expected[k] = reconstructed_coefficient(coefficients[k], exponents[k], baps[k]);
        }
        for (const DctKernel kernel : kernels()) {
            std::vector<double> out(n, 42.0);
            reconstruct_coefficients(coefficients.data(), exponents.data(), baps.data(), begin, end, out.data(),
                                     kernel);
            for (std::size_t k = 0; k < n; ++k) {
                ASSERT_EQ(std::signbit(out[k]), std::signbit(expected[k])) << "row " << row << " bin " << k;
                ASSERT_EQ(out[k], expected[k]) << "row " << row << " bin " << k << " bap " << int(baps[k]);
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 50000);
}

TEST(Ac3Mantissas, WriterEmitsExactlyTheCountedBitsWithGroupCodes) {
    tq::testing::TestRandom random(7);
    std::vector<ChannelMantissas> records(3);
    std::vector<std::vector<std::uint8_t>> baps;
    for (auto& r : records) {
        for (int k = 0; k < 40; ++k) {
            r.coefficients.push_back(random.next_uniform() * 0.01);
            r.exponents.push_back(6);
            r.bap.push_back(static_cast<std::uint8_t>(random.next_u64() % 16));
        }
        baps.push_back(r.bap);
    }
    BitWriter writer(1024, false);
    quantize_mantissas(writer, records);
    EXPECT_EQ(writer.bit_count(), count_mantissa_bits(baps));

    // Three bap-1 mantissas -2/3, 0, 2/3 form one group 9*0 + 3*1 + 2 = 5; a
    // lone bap-4 mantissa is completed with the zero level: 11*c + 5.
    std::vector<ChannelMantissas> grouped(2);
    grouped[0] = {{-2.0 / 3.0, 0.0}, {0, 0}, {1, 1}};
    grouped[1] = {{2.0 / 3.0, 0.0}, {0, 0}, {1, 4}};
    BitWriter small(16, false);
    quantize_mantissas(small, grouped);
    ASSERT_EQ(small.bit_count(), 12u);
    const std::uint32_t bits = (std::uint32_t(small.bytes()[0]) << 4) | (small.bytes()[1] >> 4);
    EXPECT_EQ(bits >> 7, 5u);
    EXPECT_EQ(bits & 0x7F, 11u * 5 + 5);

    std::vector<ChannelMantissas> mismatch(1);
    mismatch[0] = {{0.1, 0.2}, {1}, {1, 1}};
    expect_throw_message<std::runtime_error>([&] { quantize_mantissas(small, mismatch); },
                                             "mantissa channel vector size mismatch");
}

}  // namespace
}  // namespace tq::ac3
