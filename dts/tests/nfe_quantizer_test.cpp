// The direct (NFE) quantiser: choice of ABITS and scale, rounding, clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/quant/nfe_quantizer.h"
#include "dts/quant/scale_factor_tables.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;

using tq::testing::expect_throw_message;

// Value of the largest positive code at scale 1.
double capacity(std::uint8_t abits) { return ((1 << (abits - 4)) - 1) * lossy_step_size(abits); }

// Index 62 is the last valid 6-bit scale and 63 throws, ABITS 27 is past the step table, and ABITS
// 0 has a step of 0.0, the step a silent block carries.
TEST(NfeQuantizer, TableLookupsRejectIndicesPastTheirTables) {
    EXPECT_EQ(scale_factor_6bit(0), 1.0);
    EXPECT_EQ(scale_factor_6bit(62), 8317638.0);
    expect_throw_message<std::invalid_argument>([] { scale_factor_6bit(63); }, "invalid DTS 6-bit scale-factor index");
    expect_throw_message<std::invalid_argument>([] { lossy_step_size(27); }, "invalid DTS lossy ABITS");
    EXPECT_EQ(lossy_step_size(0), 0.0);
}

TEST(NfeQuantizer, BaselineChoiceArgumentErrors) {
    const double x[2] = {1.0, 2.0};
    expect_throw_message<std::invalid_argument>([] { choose_baseline_quantizer(nullptr, 1, 8, 26); }, "null samples");
    const std::string range = "baseline ABITS range must be within 8..26";
    expect_throw_message<std::invalid_argument>([&] { choose_baseline_quantizer(x, 2, 7, 26); }, range);
    expect_throw_message<std::invalid_argument>([&] { choose_baseline_quantizer(x, 2, 8, 27); }, range);
    expect_throw_message<std::invalid_argument>([&] { choose_baseline_quantizer(x, 2, 12, 11); }, range);
    // No samples at all is silence, not an error.
    EXPECT_EQ(choose_baseline_quantizer(nullptr, 0, 8, 26).abits, 0);
}

// Samples of magnitude 1e-18 count as silence here, so the choice is ABITS 0 with every scale and
// step field zero, and each sample codes and decodes to 0.
TEST(NfeQuantizer, SilentBlockIsAllZeroAndCodesToZero) {
    const double x[8] = {0.0, -0.0, 1e-18, -1e-18, 0.0, 0.0, 0.0, 0.0};
    const QuantizerChoice q = choose_baseline_quantizer(x, 8, 8, 26);
    EXPECT_EQ(q.abits, 0);
    EXPECT_EQ(q.scale_index, 0);
    EXPECT_EQ(q.scale, 0.0);
    EXPECT_EQ(q.step, 0.0);
    EXPECT_EQ(q.scaled_step, 0.0);
    for (double v : x) {
        EXPECT_EQ(nfe_quantize(v, q), 0);
        EXPECT_EQ(nfe_dequantize(nfe_quantize(v, q), q), 0.0);
    }
    // Each 1e-18 sample decodes to 0 and leaves an error of 1e-36 when squared, so two of them
    // over 8 samples give a mean of 2e-36 / 8.
    const double tiny = 1e-18 * 1e-18;
    EXPECT_EQ(quantization_mse(x, 8, q), (tiny + tiny) / 8);
}

// For each distinct scale s, a peak of exactly s times the capacity must choose that scale, so the
// fit test includes equality; the next double above the peak must move to the next larger distinct
// scale.
TEST(NfeQuantizer, PeakExactlyOnAScaleBoundaryTakesThatScale) {
    int checked = 0;
    for (std::uint8_t a : {8, 11, 17, 26}) {
        for (std::uint8_t i = 1; i < 62; ++i) {
            const double s = scale_factor_6bit(i);
            if (scale_factor_6bit(i - 1) == s) continue;  // duplicate table entries
            const double peak = s * capacity(a);
            // The reference search below compares the scale with peak / capacity, so a boundary is
            // tested only when that quotient gives s back exactly.
            if (peak / capacity(a) != s) continue;  // product not exactly invertible
            const double x[3] = {0.25 * peak, -peak, 0.5 * peak};
            const QuantizerChoice at = choose_baseline_quantizer(x, 3, a, a);
            EXPECT_EQ(at.scale_index, i) << int(a);
            std::uint8_t next = i + 1;  // the next larger scale (the table repeats a few small values)
            while (scale_factor_6bit(next) == s) ++next;
            // nextafter toward 2 * peak gives the smallest double above the peak.
            const double above[1] = {std::nextafter(peak, 2 * peak)};
            EXPECT_EQ(choose_baseline_quantizer(above, 1, a, a).scale_index, next) << int(a);
            ++checked;
        }
    }
    // The skips must not leave the test nearly empty, so at least 100 boundaries have to be
    // checked.
    EXPECT_GT(checked, 100);
}

// The choice is the smallest ABITS of the range, then the smallest scale, at
// which the peak fits the largest positive code.
TEST(NfeQuantizer, BaselineChoiceIsTheSmallestFittingQuantizer) {
    tq::testing::TestRandom random(0x5eed);
    for (int trial = 0; trial < 2000; ++trial) {
        const double magnitude = std::pow(10.0, 9.0 * (random.next_uniform() + 1.0) / 2.0 - 1.0);  // 0.1 .. 1e8
        std::vector<double> x(8);
        for (double& v : x) v = magnitude * random.next_uniform();
        double peak = 0.0;
        for (double v : x) peak = std::max(peak, std::fabs(v));
        // The lowest ABITS of the range cycles through 8..12, so small peaks sometimes cannot use
        // the smallest ABITS.
        const std::uint8_t lo = static_cast<std::uint8_t>(8 + trial % 5);
        const QuantizerChoice q = choose_baseline_quantizer(x.data(), 8, lo, 26);
        // Reference: linear search in the stated order.
        std::uint8_t want_a = 26, want_i = 62;
        bool found = false;
        // ABITS is the outer loop and scale the inner one, so the first hit is the smallest ABITS
        // and then its smallest scale. The defaults 26 and 62 match the clamp case for a peak that
        // nothing holds.
        for (std::uint8_t a = lo; a <= 26 && !found; ++a)
            for (std::uint8_t i = 0; i <= 62 && !found; ++i)
                if (scale_factor_6bit(i) >= peak / capacity(a)) want_a = a, want_i = i, found = true;
        ASSERT_EQ(q.abits, want_a) << peak;
        ASSERT_EQ(q.scale_index, want_i) << peak;
        EXPECT_EQ(q.scale, scale_factor_6bit(want_i));
        EXPECT_EQ(q.step, lossy_step_size(want_a));
        EXPECT_EQ(q.scaled_step, q.scale * q.step);
        // The peak never clamps.
        for (double v : x) EXPECT_LT(std::fabs(v - nfe_dequantize(nfe_quantize(v, q), q)), q.scaled_step);
    }
}

// A peak that no ABITS of the range can hold does not end the run: the block
// takes the largest ABITS and scale, and its codes clamp.
TEST(NfeQuantizer, UnrepresentablePeakClampsToTheLargestScale) {
    // The value is 1.5 times the largest scale times capacity(9), so no scale of ABITS 9 holds it.
    const double huge = 8317638.0 * capacity(9) * 1.5;  // beyond ABITS 8 and 9 at any scale
    const QuantizerChoice q = choose_baseline_quantizer(&huge, 1, 8, 9);
    EXPECT_EQ(q.abits, 9);
    EXPECT_EQ(q.scale_index, 62);
    // At ABITS 9 the codes reach 2^(9-4) - 1 = 31, which is where the huge sample clamps.
    EXPECT_EQ(nfe_quantize(huge, q), 31);

    const double x[2] = {1.0, -std::numeric_limits<double>::infinity()};
    const QuantizerChoice wide = choose_baseline_quantizer(x, 2, 8, 26);
    EXPECT_EQ(wide.abits, 26);
    EXPECT_EQ(wide.scale_index, 62);
    // The infinite sample forces ABITS 26 and scale 62, and it clamps to the lowest code,
    // -(2^(26-4)).
    EXPECT_EQ(nfe_quantize(x[1], wide), -(1 << 22));
}

// At ABITS 8 the codes run from -16 to 15. Ties round to even, so 2.5 steps gives 2, and values
// beyond either end clamp, so 15.5 gives 15 and -16.5 gives -16.
TEST(NfeQuantizer, RoundsHalfwayToEvenAndClampsAtAbits8) {
    const QuantizerChoice q = make_quantizer_choice(8, 30);  // 5-bit codes
    const double d = q.scaled_step;
    const struct { double steps; std::int32_t code; } cases[] = {
        {0.0, 0},   {0.49, 0},   {0.5, 0},    {1.5, 2},    {2.5, 2},     {3.5, 4},   {-0.5, 0},
        {-1.5, -2}, {-2.5, -2},  {-3.5, -4},  {14.5, 14},  {15.0, 15},   {15.5, 15}, {16.0, 15},
        {1e9, 15},  {-16.0, -16}, {-16.5, -16}, {-17.0, -16}, {-1e9, -16},
    };
    for (const auto& c : cases) EXPECT_EQ(nfe_quantize(c.steps * d, q), c.code) << c.steps;
    EXPECT_EQ(nfe_quantize(std::numeric_limits<double>::infinity(), q), 15);
    // NaN codes to 0 instead of reaching the clamps.
    EXPECT_EQ(nfe_quantize(std::numeric_limits<double>::quiet_NaN(), q), 0);
    EXPECT_EQ(nfe_dequantize(-16, q), -16 * d);
    EXPECT_EQ(nfe_dequantize(15, q), 15 * d);
}

// For every ABITS a the codes span -2^(a-4) .. 2^(a-4) - 1. Dequantize throws one code past either
// end, and huge inputs clamp to the ends.
TEST(NfeQuantizer, CodeRangesAndAbitsChecks) {
    for (std::uint8_t a = 8; a <= 26; ++a) {
        const QuantizerChoice q = make_quantizer_choice(a, 0);
        const std::int32_t half = 1 << (a - 4);
        EXPECT_EQ(nfe_quantize(1e300, q), half - 1) << int(a);
        EXPECT_EQ(nfe_quantize(-1e300, q), -half) << int(a);
        expect_throw_message<std::invalid_argument>([&] { nfe_dequantize(half, q); },
                                                    "quantization index outside DTS NFE range");
        expect_throw_message<std::invalid_argument>([&] { nfe_dequantize(-half - 1, q); },
                                                    "quantization index outside DTS NFE range");
    }
    QuantizerChoice bad = make_quantizer_choice(8, 10);
    // Changing abits after make_quantizer_choice tests the range check inside each of quantize,
    // dequantize and the mean squared error.
    bad.abits = 7;
    const std::string message = "direct NFE quantizer requires ABITS 8..26";
    expect_throw_message<std::invalid_argument>([&] { nfe_quantize(1.0, bad); }, message);
    expect_throw_message<std::invalid_argument>([&] { nfe_dequantize(0, bad); }, message);
    const double x = 1.0;
    expect_throw_message<std::invalid_argument>([&] { quantization_mse(&x, 1, bad); }, message);
    bad.abits = 27;
    expect_throw_message<std::invalid_argument>([&] { nfe_quantize(1.0, bad); }, message);
}

TEST(NfeQuantizer, QuantizationMseIsTheMeanSquaredCodingError) {
    const QuantizerChoice q = make_quantizer_choice(10, 20);
    const double d = q.scaled_step;
    const double x[4] = {0.25 * d, 3.0 * d, -2.75 * d, 1e9};
    // At ABITS 10 the largest code is 2^6 - 1 = 63, so 1e9 decodes to 63 steps.
    const double e3 = 1e9 - 63 * d;  // clamps to the largest code
    // Traced per sample: 0.25 steps gives code 0 with an error of 0.25 steps; 3 steps is exact;
    // -2.75 steps gives code -3 with an error of 0.25 steps; the fourth is the clamp error.
    const double want = ((0.25 * d) * (0.25 * d) + 0.0 + (0.25 * d) * (0.25 * d) + e3 * e3) / 4;
    // DOUBLE_EQ allows for rounding that differs from the order of this hand-written sum.
    EXPECT_DOUBLE_EQ(quantization_mse(x, 4, q), want);
    // With a count of zero a null pointer is allowed and the mean is 0; with a count of 1 a null
    // pointer throws.
    EXPECT_EQ(quantization_mse(nullptr, 0, q), 0.0);
    expect_throw_message<std::invalid_argument>([&] { quantization_mse(nullptr, 1, q); }, "null samples");
}

// Whole blocks take a vector path: its mean must be the sample-by-sample one
// bit for bit, with halfway ties, clamped codes, signed zeros, infinities and
// NaN among the samples, for lengths with and without a remainder.
TEST(NfeQuantizer, QuantizationMseOfLongerBlocksIsTheSampleBySampleMean) {
    tq::testing::TestRandom random(31);
    const double inf = std::numeric_limits<double>::infinity();
    for (std::uint8_t a : {8, 13, 26}) {
        const QuantizerChoice q = make_quantizer_choice(a, static_cast<std::uint8_t>(5 + a));
        const double d = q.scaled_step;
        for (std::uint32_t n : {8u, 11u, 16u, 24u}) {
            for (int round = 0; round < 20; ++round) {
                std::vector<double> x(n);
                // The spread doubles with round % 3, so some blocks pass the code range of 2^(a-4)
                // steps on each side and clamp.
                for (double& v : x) v = (random.next_uniform() - 0.5) * d * std::pow(2.0, a - 3.0 + round % 3);
                // A sample of (k + 0.5) steps lies exactly halfway between codes k and k + 1.
                x[round % n] = (round % 4 + 0.5) * d;  // a halfway tie
                // Negative zero and -0.3 steps both round to code 0, which checks the sign of a
                // zero error.
                x[(round + 3) % n] = round % 2 ? -0.0 : -0.3 * d;
                // For -inf the error is -inf, its square is +inf and so is the mean. EXPECT_EQ
                // still holds, because inf equals inf.
                if (round == 7) x[1] = -inf;
                if (round == 9) x[2] = std::nan("");
                double sum = 0.0;
                for (double v : x) {
                    const double e = v - nfe_dequantize(nfe_quantize(v, q), q);
                    sum += e * e;
                }
                const double got = quantization_mse(x.data(), n, q);
                // A NaN sample codes to 0 but leaves a NaN error, so both means are NaN. NaN never
                // compares equal, so only isnan is checked.
                if (round == 9)
                    EXPECT_TRUE(std::isnan(got));
                else
                    EXPECT_EQ(got, sum / n) << int(a) << " " << n << " " << round;
            }
        }
    }
}

}  // namespace
