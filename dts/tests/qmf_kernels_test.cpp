/*
 * Checks the 32×32 matrix-by-vector polyphase kernels against the scalar kernel as the reference.
 * Every kernel this processor can run must match the scalar kernel bit for bit on random,
 * wide-exponent, subnormal, overflowing, signed-zero and inf/NaN inputs. The tests also require
 * products to be added in column order without fused multiply-add, and allow the apply wrappers to
 * write their output over their input. A rule table fixes how a request string and the CPU flags
 * pick a kernel.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dts/qmf/qmf_kernels.h"
#include "platform/cpu_features.h"
#include "testing/signals.h"

namespace {

using tq::dts::kQmfBands;
using tq::dts::QmfKernel;
using tq::dts::QmfMatrix32;
using tq::dts::QmfVector32;

// The kernels this processor can run; scalar first (the reference).
std::vector<QmfKernel> runnable_kernels() {
    std::vector<QmfKernel> kernels{tq::dts::polyphase_kernel_scalar};
    // Each SIMD kernel is listed only when the CPU reports its feature, so these tests still run
    // on processors without AVX2 or SSE2.
    if (tq::platform::cpu_has_sse2()) kernels.push_back(tq::dts::polyphase_kernel_sse2);
    if (tq::platform::cpu_has_avx2()) kernels.push_back(tq::dts::polyphase_kernel_avx2);
    return kernels;
}

// The name only labels failure messages; the kernels read the matrix through matrix[0].data() as
// 32 contiguous rows.
struct KernelCase {
    const char* name;
    QmfMatrix32 matrix;
    QmfVector32 vector;
};

// Random mantissas over a range of binary exponents, random signs.
double random_value(tq::testing::TestRandom& rng, int min_exp, int max_exp) {
    // The exponent range is inclusive: -60..60 gives 121 choices, and min_exp == max_exp (as in
    // "unit range") always gives that one exponent.
    const int span = max_exp - min_exp + 1;
    const int e = min_exp + static_cast<int>(rng.next_u64() % static_cast<std::uint64_t>(span));
    return std::ldexp(rng.next_uniform(), e);
}

KernelCase random_case(const char* name, std::uint64_t seed, int min_exp, int max_exp) {
    tq::testing::TestRandom rng(seed);
    KernelCase c{name, {}, {}};
    for (auto& row : c.matrix)
        for (auto& v : row) v = random_value(rng, min_exp, max_exp);
    for (auto& v : c.vector) v = random_value(rng, min_exp, max_exp);
    return c;
}

std::vector<KernelCase> kernel_cases() {
    std::vector<KernelCase> cases;
    cases.push_back(random_case("unit range", 1, 0, 0));
    cases.push_back(random_case("wide exponents (cancellation, rounding)", 2, -60, 60));
    // Magnitudes up to about 2^-500 multiply to at most about 2^-1000, so many products fall below
    // the smallest normal double (2^-1022) and become subnormal or zero.
    cases.push_back(random_case("subnormal products", 3, -540, -500));
    // Products reach about 2^1000..2^1080, past the largest double, so they round to infinity and
    // mixed signs in a row can sum to NaN.
    cases.push_back(random_case("overflowing products", 4, 500, 540));
    KernelCase zeros{"signed zeros", {}, {}};
    for (std::size_t i = 0; i < kQmfBands; ++i)
        for (std::size_t j = 0; j < kQmfBands; ++j) zeros.matrix[i][j] = ((i + j) % 3 == 0) ? -0.0 : 1.0;
    for (std::size_t j = 0; j < kQmfBands; ++j) zeros.vector[j] = (j % 2) ? -0.0 : 0.0;
    cases.push_back(zeros);
    KernelCase specials = random_case("inf and NaN", 5, -4, 4);
    specials.matrix[3][7] = std::numeric_limits<double>::infinity();
    specials.matrix[9][0] = std::numeric_limits<double>::quiet_NaN();
    // The -inf in vector slot 20 meets every row's column 20, so every output row is infinite or
    // NaN, and the NaN in row 9 must propagate the same way in each kernel.
    specials.vector[20] = -std::numeric_limits<double>::infinity();
    cases.push_back(specials);
    return cases;
}

// Bits are compared instead of values because == cannot tell -0 from +0 and never holds for NaN.
std::vector<std::uint64_t> bits_of(const QmfVector32& v) {
    std::vector<std::uint64_t> bits;
    for (double x : v) bits.push_back(std::bit_cast<std::uint64_t>(x));
    return bits;
}

TEST(QmfKernels, AllKernelsAgreeBitForBit) {
    const auto kernels = runnable_kernels();
    for (const auto& c : kernel_cases()) {
        QmfVector32 reference;
        tq::dts::polyphase_kernel_scalar(reference.data(), c.matrix[0].data(), c.vector.data());
        for (QmfKernel kernel : kernels) {
            QmfVector32 out;
            // Filling the output with 123 first keeps a kernel that leaves rows unwritten from
            // passing.
            out.fill(123.0);
            EXPECT_EQ(kernel(out.data(), c.matrix[0].data(), c.vector.data()), out.data());
            EXPECT_EQ(bits_of(out), bits_of(reference)) << c.name << ", " << tq::dts::polyphase_kernel_name(kernel);
        }
    }
}

// Rows built so that any other summation order gives a different answer than
// adding the rounded products left to right: row i adds 2^53 at column i % 8,
// then ones (each lost against 2^53: ties go to even), -2^53 at column
// 16 + i % 8, and ones again, which now count.
TEST(QmfKernels, SumInColumnOrder) {
    QmfMatrix32 m{};
    QmfVector32 v{};
    v.fill(1.0);
    const double big = 0x1p53;
    for (std::size_t i = 0; i < kQmfBands; ++i) {
        m[i][i % 8] = big;
        for (std::size_t j = i % 8 + 1; j < kQmfBands; ++j) m[i][j] = 1.0;
        // This overwrites the 1 the loop above put in that column. Row 0 then has 2^53, fifteen
        // lost ones, -2^53 and fifteen ones, giving 15 = 32 - 1 - 16.
        m[i][16 + i % 8] = -big;
    }
    for (QmfKernel kernel : runnable_kernels()) {
        QmfVector32 out;
        kernel(out.data(), m[0].data(), v.data());
        for (std::size_t i = 0; i < kQmfBands; ++i) {
            EXPECT_EQ(out[i], static_cast<double>(kQmfBands - 1 - (16 + i % 8))) << tq::dts::polyphase_kernel_name(kernel) << " row " << i;
        }
    }
}

// Every row: -(1 + 2^-29) x 1, then (1 + 2^-30) x (1 + 2^-30), whose rounded
// product cancels the first exactly; a fused multiply-add would leave 2^-60.
TEST(QmfKernels, NoFusedMultiplyAdd) {
    QmfMatrix32 m{};
    QmfVector32 v{};
    v[3] = 1.0;
    v[17] = 1.0 + 0x1p-30;
    for (std::size_t i = 0; i < kQmfBands; ++i) {
        m[i][3] = -(1.0 + 0x1p-29);
        m[i][17] = 1.0 + 0x1p-30;
    }
    for (QmfKernel kernel : runnable_kernels()) {
        QmfVector32 out;
        kernel(out.data(), m[0].data(), v.data());
        for (std::size_t i = 0; i < kQmfBands; ++i) {
            // -(1 + 2^-29) + (1 + 2^-29) is +0 under round-to-nearest, so a bit pattern of 0 also
            // rejects -0.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(out[i]), 0u) << tq::dts::polyphase_kernel_name(kernel) << " row " << i;
        }
    }
}

TEST(QmfKernels, ApplyMayWriteOverItsInput) {
    const KernelCase c = random_case("alias", 7, -3, 3);
    QmfVector32 expected;
    tq::dts::polyphase_kernel_scalar(expected.data(), c.matrix[0].data(), c.vector.data());
    QmfVector32 v = c.vector;
    // The same vector is passed as input and output; the result must still equal the scalar kernel
    // writing into a separate buffer.
    tq::dts::apply_polyphase_kernel(v, c.matrix, v);
    EXPECT_EQ(bits_of(v), bits_of(expected));
    v = c.vector;
    tq::dts::apply_scalar_kernel(v, c.matrix, v);
    EXPECT_EQ(bits_of(v), bits_of(expected));
}

// The table requires this: an unset request takes the best kernel the CPU supports. A supported
// request is honoured, and an unsupported one falls back (avx2 without AVX2 gives sse2). Any other
// string gives the automatic choice.
TEST(QmfKernelChoice, RuleTable) {
    const struct {
        const char* request;  // nullptr: variable unset
        bool sse2, avx2;
        const char* expected;
    } cases[] = {
        {nullptr, true, true, "avx2"},    {nullptr, true, false, "sse2"},   {nullptr, false, false, "scalar"},
        {"scalar", true, true, "scalar"}, {"sse2", true, true, "sse2"},     {"sse2", false, false, "scalar"},
        {"avx2", true, true, "avx2"},     {"avx2", true, false, "sse2"},    {"avx2", false, false, "scalar"},
        // Unknown values, other cases and near misses: the automatic choice.
        {"AVX2", true, true, "avx2"},     {"SCALAR", true, true, "avx2"},   {"Sse2", true, false, "sse2"},
        {"scalar ", true, true, "avx2"},  {"", true, true, "avx2"},         {"avx512", true, false, "sse2"},
        {"none", false, false, "scalar"},
    };
    for (const auto& c : cases) {
        const QmfKernel k = tq::dts::choose_polyphase_kernel(c.request, c.sse2, c.avx2);
        EXPECT_STREQ(tq::dts::polyphase_kernel_name(k), c.expected)
            << (c.request ? c.request : "(unset)") << " sse2=" << c.sse2 << " avx2=" << c.avx2;
    }
    EXPECT_STREQ(tq::dts::polyphase_kernel_name(nullptr), "unknown");
}

}  // namespace
