#include "alac/core/dynamic_predictor.h"

#include <cstring>

#include "alac/core/dynamic_predictor_kernels.h"
#include "alac/profile.h"
#include "platform/cpu_features.h"

namespace tq {

namespace {

// Every value is carried as u32 where it may wrap, so the 32-bit
// wrap-around of the arithmetic is defined; conversions back to i32 are
// modular and right shifts of negative values arithmetic (C++20).
inline std::int32_t as_signed(std::uint32_t v) { return static_cast<std::int32_t>(v); }
inline std::uint32_t as_unsigned(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Keeps the low (32 - shift) bits, sign-extended.
inline std::int32_t wrap_to_width(std::uint32_t v, std::uint32_t shift) { return as_signed(v << shift) >> shift; }

// The predicted residuals from index order + 1 on. `Order` > 0 is a
// compile-time tap count (the unrolled orders 4 and 8); Order == 0 takes
// `order` at run time. The coefficients live in locals for the whole block.
//
// Adaptation after a non-zero residual r walks the taps from the oldest
// sample (weight 1) to the newest (weight n): each coefficient moves one step
// against sign(r) x sign(top - x), and r is used up by weight x
// ((sign(r) x |top - x|) >> d) until its sign changes or it reaches 0. Folding
// sign(r) into the step keeps one loop for both signs (no branch on the
// residual's sign, which is as good as random).
template <std::uint32_t Order>
void predict_tail(const std::int32_t* input, std::int32_t* output, std::uint32_t count, std::int16_t* coefs_io,
                  std::uint32_t order, std::uint32_t chanshift, std::uint32_t denominator_shift) {
    constexpr std::uint32_t kMaxTaps = 32;
    const std::uint32_t n = Order ? Order : order;
    std::int32_t coefs[Order ? Order : kMaxTaps];
    for (std::uint32_t k = 0; k < n; ++k) coefs[k] = coefs_io[k];
    const std::uint32_t rounding = 1u << (denominator_shift - 1);

    for (std::uint32_t j = n + 1; j < count; ++j) {
        const std::uint32_t top = as_unsigned(input[j - n - 1]);
        const std::int32_t* newest = input + j - 1;
        std::uint32_t dd[Order ? Order : kMaxTaps];  // top - x, newest sample first
        std::uint32_t sum = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            dd[k] = top - as_unsigned(newest[-static_cast<std::int32_t>(k)]);
            sum += as_unsigned(coefs[k]) * dd[k];
        }
        const std::int32_t p = as_signed(rounding - sum) >> denominator_shift;
        const std::int32_t residual = wrap_to_width(as_unsigned(input[j]) - top - as_unsigned(p), chanshift);
        output[j] = residual;
        if (residual == 0) continue;

        // negate_mask: 0 for r > 0, all ones for r < 0; (v ^ mask) - mask is
        // v times sign(r).
        const std::uint32_t negate_mask = as_unsigned(residual >> 31);
        std::uint32_t r = as_unsigned(residual);
        for (std::uint32_t k = n; k-- > 0;) {
            const std::int32_t delta = as_signed(dd[k]);
            const std::uint32_t delta_sign = as_unsigned((delta > 0) - (delta < 0));
            const std::uint32_t delta_mask = as_unsigned(delta >> 31);
            const std::uint32_t magnitude = (dd[k] ^ delta_mask) - delta_mask;  // |top - x|, wrapping
            coefs[k] = static_cast<std::int16_t>(coefs[k] - as_signed((delta_sign ^ negate_mask) - negate_mask));
            r -= (n - k) * as_unsigned(as_signed((magnitude ^ negate_mask) - negate_mask) >> denominator_shift);
            // Stop once r has reached 0 or crossed to the other sign.
            if (r == 0 || ((r ^ negate_mask) >> 31) != 0) break;
        }
    }
    for (std::uint32_t k = 0; k < n; ++k) coefs_io[k] = static_cast<std::int16_t>(coefs[k]);
}

bool parameters_valid(std::uint32_t count, std::uint32_t order, std::uint32_t channel_bits,
                      std::uint32_t denominator_shift) {
    return count != 0 && channel_bits >= 1 && channel_bits <= 32 && denominator_shift >= 1 &&
           denominator_shift <= 31 && order <= 31;
}

// Everything before the predicted tail: output[0], the copy of order 0, the
// first differences. True when a predicted tail remains (from order + 1 on).
bool predict_head(const std::int32_t* input, std::int32_t* output, std::uint32_t count, std::uint32_t order,
                  std::uint32_t chanshift) {
    output[0] = input[0];
    if (order == 0) {
        if (output != input && count > 1) std::memcpy(output + 1, input + 1, (count - 1) * sizeof(std::int32_t));
        return false;
    }
    if (order == 31) {
        for (std::uint32_t j = 1; j < count; ++j) {
            output[j] = wrap_to_width(as_unsigned(input[j]) - as_unsigned(input[j - 1]), chanshift);
        }
        return false;
    }
    const std::uint32_t warmup_end = order < count - 1 ? order : count - 1;
    for (std::uint32_t j = 1; j <= warmup_end; ++j) {
        output[j] = wrap_to_width(as_unsigned(input[j]) - as_unsigned(input[j - 1]), chanshift);
    }
    return count > order + 1;
}

void predict_tail_any(const std::int32_t* input, std::int32_t* output, std::uint32_t count, std::int16_t* coefs,
                      std::uint32_t order, std::uint32_t chanshift, std::uint32_t denominator_shift) {
    switch (order) {
        case 4:
            predict_tail<4>(input, output, count, coefs, order, chanshift, denominator_shift);
            break;
        case 8:
            predict_tail<8>(input, output, count, coefs, order, chanshift, denominator_shift);
            break;
        default:
            predict_tail<0>(input, output, count, coefs, order, chanshift, denominator_shift);
            break;
    }
}

// The pair kernels' range: channels up to 24 bits wide with inputs below
// 2^24 in magnitude, where no running sum of the adaptation wraps.
constexpr std::uint32_t kPairMaxBits = 24;
bool within_pair_range(const std::int32_t* input, std::uint32_t count) {
    constexpr std::uint32_t kLimit = 1u << 24;
    std::uint32_t outside = 0;
    for (std::uint32_t j = 0; j < count; ++j) outside |= (as_unsigned(input[j]) + kLimit) >> 25;
    return outside == 0;
}

// The profile row of a predictor order.
ProfileStage order_row(std::uint32_t order) {
    if (order == 0) return ProfileStage::predictor_0_tap;
    if (order == 4) return ProfileStage::predictor_4_tap;
    if (order == 8) return ProfileStage::predictor_8_tap;
    if (order == 31) return ProfileStage::predictor_31_delta;
    return ProfileStage::predictor_general;
}

}  // namespace

void predict_block(const std::int32_t* input, std::int32_t* output, std::uint32_t count, std::int16_t* coefs,
                   std::uint32_t order, std::uint32_t channel_bits, std::uint32_t denominator_shift) {
    if (!parameters_valid(count, order, channel_bits, denominator_shift)) return;
    const std::uint32_t chanshift = 32 - channel_bits;
    if (predict_head(input, output, count, order, chanshift)) {
        predict_tail_any(input, output, count, coefs, order, chanshift, denominator_shift);
    }
}

PredictorPairKernel selected_predictor_pair_kernel() {
    static const PredictorPairKernel kernel = platform::cpu_has_avx2() ? predictor_pair_kernel_avx2 : nullptr;
    return kernel;
}

void predict_pair(const PredictorChannel& a, const PredictorChannel& b, std::uint32_t count,
                  std::uint32_t channel_bits, std::uint32_t denominator_shift, PredictorPairKernel kernel,
                  const PredictorSideWork* side) {
    const auto paired = [](std::uint32_t order) { return order == 4 || order == 8; };
    if (kernel == nullptr || !paired(a.order) || !paired(b.order) ||
        !parameters_valid(count, a.order, channel_bits, denominator_shift) || channel_bits > kPairMaxBits ||
        !within_pair_range(a.input, count) || !within_pair_range(b.input, count)) {
        predict_block(a.input, a.output, count, a.coefs, a.order, channel_bits, denominator_shift);
        predict_block(b.input, b.output, count, b.coefs, b.order, channel_bits, denominator_shift);
        return;
    }
    const std::uint32_t chanshift = 32 - channel_bits;
    const bool tail_a = predict_head(a.input, a.output, count, a.order, chanshift);
    const bool tail_b = predict_head(b.input, b.output, count, b.order, chanshift);
    if (tail_a && tail_b) {
        kernel(a, b, count, chanshift, denominator_shift, side);
    } else if (tail_a) {
        predict_tail_any(a.input, a.output, count, a.coefs, a.order, chanshift, denominator_shift);
    } else if (tail_b) {
        predict_tail_any(b.input, b.output, count, b.coefs, b.order, chanshift, denominator_shift);
    }
}

void predict_block_profiled(const std::int32_t* input, std::int32_t* output, std::uint32_t count,
                            std::int16_t* coefs, std::uint32_t order, std::uint32_t channel_bits,
                            std::uint32_t denominator_shift) {
    if (!profile_enabled) {
        predict_block(input, output, count, coefs, order, channel_bits, denominator_shift);
        return;
    }
    const std::uint64_t start = platform::read_timestamp_counter();
    predict_block(input, output, count, coefs, order, channel_bits, denominator_shift);
    const std::uint64_t cycles = platform::read_timestamp_counter() - start;
    add_profile_sample(ProfileStage::dynamic_predictor, cycles);
    add_profile_sample(order_row(order), cycles);
}

void predict_pair_profiled(const PredictorChannel& a, const PredictorChannel& b, std::uint32_t count,
                           std::uint32_t channel_bits, std::uint32_t denominator_shift,
                           const PredictorSideWork* side) {
    if (!profile_enabled) {
        predict_pair(a, b, count, channel_bits, denominator_shift, selected_predictor_pair_kernel(), side);
        return;
    }
    const std::uint64_t start = platform::read_timestamp_counter();
    predict_pair(a, b, count, channel_bits, denominator_shift, selected_predictor_pair_kernel(), side);
    const std::uint64_t half = (platform::read_timestamp_counter() - start) / 2;
    for (const PredictorChannel* channel : {&a, &b}) {
        add_profile_sample(ProfileStage::dynamic_predictor, half);
        add_profile_sample(order_row(channel->order), half);
    }
}

}  // namespace tq
