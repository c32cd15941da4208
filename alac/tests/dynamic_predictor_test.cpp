/*
 * Checks the adaptive predictor's block and pair entry points against a plain 64-bit rewrite of
 * the same algorithm, residual for residual and coefficient for coefficient. reference_predict is
 * that oracle, and test_signal makes seeded tonal or noisy inputs scaled to the channel width.
 * Each comparison runs several passes over the same coefficient arrays: the predictor adapts them
 * in place, and the next pass starts from the adapted set. Further tests pin down what short
 * blocks may write and the order 0 and order 31 special cases.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "alac/core/dynamic_predictor.h"
#include "alac/core/dynamic_predictor_kernels.h"
#include "platform/cpu_features.h"
#include "testing/signals.h"

namespace tq {
namespace {

// 32-bit two's complement wrap of a wide value, and the wrap to `bits` bits.
std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
// Keeps the low `bits` bits and sign-extends from the top one. The left shift by 32 - bits drops
// the high bits, and the signed right shift copies the sign back. Example: bits 16 and v = -65535
// leave 0x0001, so the result is 1.
std::int32_t wrap_bits(std::int64_t v, std::uint32_t bits) {
    const std::uint32_t shift = 32 - bits;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << shift) >> shift;
}
// A signed right shift rounds toward minus infinity, so -3 >> 1 is -2, the same as an arithmetic
// shift of a 32-bit register.
std::int64_t floor_shift(std::int64_t v, std::uint32_t shift) { return v >> shift; }

// The predictor written out plainly in 64-bit arithmetic, wrapped to 32 bits
// where the encoder's 32-bit registers would wrap.
void reference_predict(const std::vector<std::int32_t>& in, std::vector<std::int32_t>& out, std::uint32_t count,
                       std::vector<std::int16_t>& coefs, std::uint32_t n, std::uint32_t bits, std::uint32_t d) {
    // An empty block writes nothing, not even out[0].
    if (count == 0) return;
    // The first sample has no history and passes through unchanged.
    out[0] = in[0];
    if (n == 0) {
        for (std::uint32_t j = 1; j < count; ++j) out[j] = in[j];
        return;
    }
    // Order 31 is plain first differences: no coefficients are read or adapted.
    if (n == 31) {
        for (std::uint32_t j = 1; j < count; ++j) out[j] = wrap_bits(std::int64_t{in[j]} - in[j - 1], bits);
        return;
    }
    // Warm-up: the first n samples after out[0] lack n + 1 samples of history, so they go out as
    // first differences and the coefficients are not touched.
    for (std::uint32_t j = 1; j <= n && j < count; ++j) out[j] = wrap_bits(std::int64_t{in[j]} - in[j - 1], bits);
    for (std::uint32_t j = n + 1; j < count; ++j) {
        // The oldest sample of the window; both the prediction and the adaptation work on the
        // differences from it.
        const std::int64_t top = in[j - n - 1];
        std::int64_t sum = 0;
        // Tap k pairs with the sample k + 1 places back, so k = 0 is the newest. Each product is
        // taken in 64 bits; only the difference itself is wrapped to 32.
        for (std::uint32_t k = 0; k < n; ++k) sum += std::int64_t{coefs[k]} * wrap32(top - in[j - 1 - k]);
        // Rounding offset 2^(d-1) minus the sum, floored by d. Example: d = 9 and sum = -1024 give
        // (256 + 1024) >> 9 = 2.
        const std::int32_t p = static_cast<std::int32_t>(floor_shift(wrap32((1ll << (d - 1)) - wrap32(sum)), d));
        // The residual is the sample minus top minus the prediction, wrapped to the channel width
        // as the decoder expects.
        const std::int32_t residual = wrap_bits(std::int64_t{in[j]} - top - p, bits);
        out[j] = residual;
        std::int64_t r = residual;
        // Adaptation walks from the oldest tap (k = n-1, weight 1) toward the newest (k = 0,
        // weight n), and is skipped entirely for a zero residual.
        for (std::uint32_t k = n; k-- > 0 && r != 0;) {
            const std::int64_t dd = wrap32(top - in[j - 1 - k]);
            const int s = (dd > 0) - (dd < 0);
            // For a positive residual, each tap moves against the sign of its difference, and r
            // shrinks by the tap's weight times the shifted magnitude. Once r reaches zero or
            // below it has been used up and the walk stops. A negative residual mirrors this.
            if (residual > 0) {
                // The int16_t cast wraps a tap pushed past 32767 or -32768, so the predictor must
                // wrap the same way to match.
                coefs[k] = static_cast<std::int16_t>(coefs[k] - s);
                r = wrap32(r - std::int64_t(n - k) * floor_shift(wrap32(s * dd), d));
                if (r <= 0) break;
            } else {
                coefs[k] = static_cast<std::int16_t>(coefs[k] + s);
                r = wrap32(r - std::int64_t(n - k) * floor_shift(wrap32(-s * dd), d));
                if (r >= 0) break;
            }
        }
    }
}

// Deterministic for a given seed, so the predictor and the reference see identical input on every
// run.
std::vector<std::int32_t> test_signal(std::size_t count, std::uint32_t bits, std::uint64_t seed, bool noisy) {
    testing::TestRandom random(seed);
    std::vector<std::int32_t> v(count);
    // The largest positive value of a `bits`-wide channel, with 32 bits special-cased as 2^31 - 1.
    const std::int64_t limit = (bits == 32 ? (1ll << 31) : (1ll << (bits - 1))) - 1;
    for (std::size_t i = 0; i < count; ++i) {
        // Two sines summing to at most 0.9 of full scale give the tonal shape; the noisy shape
        // uses the random value alone.
        const double tone = 0.7 * std::sin(0.05 * static_cast<double>(i)) + 0.2 * std::sin(0.31 * static_cast<double>(i));
        const double x = noisy ? random.next_uniform() : tone + 0.01 * random.next_uniform();
        v[i] = static_cast<std::int32_t>(x * static_cast<double>(limit));
    }
    return v;
}

// Every order, the unrolled 4 and 8 among them, against the plain predictor:
// the same residuals and the same adapted coefficients, also where sums and
// differences wrap (full 32-bit inputs, coefficients at the i16 limits).
TEST(DynamicPredictor, MatchesPlainPredictor) {
    // Includes odd widths (17, 21), where wrap_bits cuts inside a byte, and 32, where it becomes a
    // plain 32-bit wrap.
    for (std::uint32_t bits : {16u, 17u, 21u, 32u}) {
        for (bool noisy : {false, true}) {
            for (std::uint32_t order : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 12u, 16u, 31u}) {
                const std::uint32_t count = 700;
                // The seed mixes order, width and shape, so each combination gets its own signal.
                const auto input = test_signal(count, bits, order * 131 + bits + (noisy ? 7 : 0), noisy);
                std::vector<std::int16_t> coefs(32, 0);
                coefs[0] = 1216;
                coefs[1] = -928;
                coefs[2] = -64;
                if (noisy) {
                    coefs[0] = 32767;
                    coefs[1] = -32768;
                }
                std::vector<std::int16_t> reference_coefs = coefs;
                std::vector<std::int32_t> out(count, -1), reference_out(count, -1);
                // Several passes, as the searches run them, so adapted sets carry over.
                for (int pass = 0; pass < 3; ++pass) {
                    // d = 9 is used as the shift throughout.
                    predict_block(input.data(), out.data(), count, coefs.data(), order, bits, 9);
                    reference_predict(input, reference_out, count, reference_coefs, order, bits, 9);
                    // ASSERT rather than EXPECT, so the first mismatch ends the nested loops with
                    // its location.
                    ASSERT_EQ(out, reference_out) << "bits " << bits << " order " << order << " pass " << pass;
                    ASSERT_EQ(coefs, reference_coefs) << "bits " << bits << " order " << order << " pass " << pass;
                }
            }
        }
    }
}

// Two channels at once, through every pair kernel this processor runs and
// through the plain path, against the plain predictor on each channel: equal
// and unequal orders, orders the kernels do not serve, short counts, both
// shifts, coefficients at the i16 limits, inputs at the edge of the
// kernels' range (+-2^24) and beyond it.
TEST(DynamicPredictor, PairMatchesPlainPredictor) {
    // The nullptr entry runs predict_pair's plain path. The AVX2 kernel is added only when the
    // processor reports AVX2, so elsewhere the loop runs once.
    std::vector<PredictorPairKernel> kernels{nullptr};
    if (platform::cpu_has_avx2()) kernels.push_back(predictor_pair_kernel_avx2);
    struct Orders {
        std::uint32_t a, b;
    };
    // Equal orders 8/8 and 4/4, mixed 4/8 both ways, 8/5 where one order is neither 4 nor 8, and
    // 0/4 with one channel that does not predict.
    const Orders orders[] = {{8, 8}, {4, 8}, {8, 4}, {4, 4}, {8, 5}, {0, 4}};
    for (PredictorPairKernel kernel : kernels) {
        for (std::uint32_t bits : {16u, 17u, 21u, 24u, 25u, 32u}) {
            for (int shape = 0; shape < 3; ++shape) {  // tonal, noisy, full-scale square at +-2^24
                const std::uint32_t count = 700;
                // Channel b's seed is offset by 100. a is noisy only in shape 1, b in shapes 1 and
                // 2.
                auto input_a = test_signal(count, bits, bits + 3 * shape, shape == 1);
                auto input_b = test_signal(count, bits, bits + 3 * shape + 100, shape != 0);
                if (shape == 2) {
                    for (std::uint32_t j = 0; j < count; ++j) {
                        // A square wave that alternates every third sample between 2^24 - 1 and
                        // -2^24. b is halved, except that for 25 bits sample 600 is set to 2^24.
                        input_a[j] = (j / 3) % 2 ? (1 << 24) - 1 : -(1 << 24);
                        input_b[j] = bits == 25 && j == 600 ? (1 << 24) : input_b[j] / 2;
                    }
                }
                for (const Orders& o : orders) {
                    // Counts around the orders: 5 is below 8, 9 and 10 reach the first predicted
                    // samples, and 700 is the full block.
                    for (std::uint32_t n : {count, 1u, 5u, 9u, 10u, 13u}) {
                        // Shift 1 as well as 9; with d = 1 the rounding offset is 1.
                        for (std::uint32_t shift : {9u, 1u}) {
                            std::vector<std::int16_t> coefs_a(32, 0), coefs_b(32, 0);
                            coefs_a[0] = 1216;
                            coefs_a[1] = -928;
                            coefs_a[2] = -64;
                            coefs_b[0] = 32767;
                            coefs_b[1] = -32768;
                            coefs_b[3] = 32767;
                            auto reference_a = coefs_a, reference_b = coefs_b;
                            std::vector<std::int32_t> out_a(count, -1), out_b(count, -1);
                            auto want_a = out_a, want_b = out_b;
                            for (int pass = 0; pass < 3; ++pass) {
                                predict_pair({input_a.data(), out_a.data(), coefs_a.data(), o.a},
                                             {input_b.data(), out_b.data(), coefs_b.data(), o.b}, n, bits, shift,
                                             kernel);
                                // Each channel is checked on its own against a single-channel
                                // reference, so the pair must act like two independent block
                                // calls.
                                reference_predict(input_a, want_a, n, reference_a, o.a, bits, shift);
                                reference_predict(input_b, want_b, n, reference_b, o.b, bits, shift);
                                const std::string where = "kernel " + std::to_string(kernel != nullptr) + " bits " +
                                                          std::to_string(bits) + " shape " + std::to_string(shape) +
                                                          " orders " + std::to_string(o.a) + "/" +
                                                          std::to_string(o.b) + " count " + std::to_string(n) +
                                                          " shift " + std::to_string(shift);
                                ASSERT_EQ(out_a, want_a) << where;
                                ASSERT_EQ(out_b, want_b) << where;
                                ASSERT_EQ(coefs_a, reference_a) << where;
                                ASSERT_EQ(coefs_b, reference_b) << where;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Short blocks write nothing at or beyond the count: a count of 1 writes only
// output[0], a count below the order only the first differences.
TEST(DynamicPredictor, BoundedByCount) {
    const std::vector<std::int32_t> input{100, 90, 75, 70, 71, 80, 95, 110, 120, 130};
    for (std::uint32_t order : {0u, 4u, 8u, 31u, 12u}) {
        for (std::uint32_t count : {0u, 1u, 3u, 5u, 9u}) {
            // 7777 marks slots the call must not write; out is longer than any count used.
            std::vector<std::int32_t> out(16, 7777);
            // Only the first three taps are set; the rest start at zero.
            std::array<std::int16_t, 16> coefs{1216, -928, -64};
            const auto before = coefs;
            predict_block(input.data(), out.data(), count, coefs.data(), order, 16, 9);
            for (std::uint32_t j = count; j < out.size(); ++j) EXPECT_EQ(out[j], 7777) << order << "/" << count;
            if (count > 0) {
                EXPECT_EQ(out[0], 100);
            }
            // Samples 1 to order (for order 31, up to the count) are warm-up first differences.
            for (std::uint32_t j = 1; j < count && j <= order; ++j) EXPECT_EQ(out[j], input[j] - input[j - 1]);
            // The first adapted sample is j = order + 1, so a count up to order + 1 never adapts.
            // Example: order 4 with count 5 stops at j = 4.
            if (count <= order + 1) {
                EXPECT_EQ(coefs, before);
            }
        }
    }
}

TEST(DynamicPredictor, OrderZeroCopiesInPlaceOrNot) {
    std::vector<std::int32_t> data{5, -6, 7, -8};
    std::array<std::int16_t, 16> coefs{};
    // Input and output are the same buffer here, and order 0 must leave it as it was.
    predict_block(data.data(), data.data(), 4, coefs.data(), 0, 16, 9);
    EXPECT_EQ(data, (std::vector<std::int32_t>{5, -6, 7, -8}));
    std::vector<std::int32_t> out(4, 0);
    predict_block(data.data(), out.data(), 4, coefs.data(), 0, 16, 9);
    EXPECT_EQ(out, data);
    // Order 31: first differences, wrapped to the channel width.
    const std::vector<std::int32_t> wide{32767, -32768, 0};
    // The channel width is 16, so differences that do not fit are wrapped back into 16 bits.
    predict_block(wide.data(), out.data(), 3, coefs.data(), 31, 16, 9);
    EXPECT_EQ(out[1], 1);  // -65535 wraps to 1 in 16 bits
    EXPECT_EQ(out[2], -32768);  // 32768 wraps to -32768
}

}  // namespace
}  // namespace tq
