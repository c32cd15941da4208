#include <immintrin.h>

#include "alac/core/dynamic_predictor_kernels.h"

namespace tq {

namespace {

// Lane i holds tap k = order - 1 - i (the oldest sample in lane 0), so that
// the adaptation, which walks the taps from the oldest sample with weights 1,
// 2, 3 ..., runs from lane 0 upwards. Lanes at and above the order hold a
// coefficient of 0 and are never adapted.
struct LaneChannel {
    const std::int32_t* input;
    std::int32_t* output;
    __m256i coefs;  // each the i16 coefficient, sign-extended
};

__attribute__((target("avx2"))) inline __m256i load_coefs(const std::int16_t* coefs, std::uint32_t order) {
    alignas(32) std::int32_t lanes[8] = {};
    for (std::uint32_t i = 0; i < order; ++i) lanes[i] = coefs[order - 1 - i];
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

__attribute__((target("avx2"))) inline void store_coefs(std::int16_t* coefs, std::uint32_t order, __m256i value) {
    alignas(32) std::int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), value);
    for (std::uint32_t i = 0; i < order; ++i) coefs[order - 1 - i] = static_cast<std::int16_t>(lanes[i]);
}

// The sum of the eight lanes in every lane, wrapping at 32 bits.
__attribute__((target("avx2"), always_inline)) inline __m256i lane_sum(__m256i x) {
    x = _mm256_add_epi32(x, _mm256_permute2x128_si256(x, x, 1));
    x = _mm256_add_epi32(x, _mm256_shuffle_epi32(x, 0x4E));
    return _mm256_add_epi32(x, _mm256_shuffle_epi32(x, 0xB1));
}

// Inclusive prefix sum from lane 0 upwards, wrapping at 32 bits.
__attribute__((target("avx2"), always_inline)) inline __m256i lane_prefix_sum(__m256i x) {
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    const __m256i low_total = _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 0, 0, 0, 3, 3, 3, 3));
    return _mm256_add_epi32(x, _mm256_blend_epi32(_mm256_setzero_si256(), low_total, 0xF0));
}

// Lane i - 1 in lane i, 0 in lane 0.
__attribute__((target("avx2"), always_inline)) inline __m256i lanes_up_one(__m256i x) {
    return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(x, x, 0x08), 12);
}

struct SampleConstants {
    __m128i denominator_shift;
    __m128i chanshift;
    __m256i rounding;
};

// One sample j >= Order + 1 of one channel: its residual, then the
// adaptation of the coefficients. Every value of the residual's chain stays
// in vector lanes; what does not depend on the residual (the differences,
// the amounts used up before each lane for either sign of the residual) is
// computed beside the chain.
//
// The walk over the taps stops at the first lane whose running residual has
// reached 0 or crossed; the amounts used up all have the residual's sign
// (for inputs within 2^24, see predict_pair), so the running residual moves
// one way only and every lane after a stop stops too: a lane adapts exactly
// when the running residual before it has neither reached 0 nor crossed.
template <std::uint32_t Order>
__attribute__((target("avx2"), always_inline)) inline void predict_sample(LaneChannel& channel, std::uint32_t j,
                                                                          const SampleConstants& k) {
    const std::int32_t* input = channel.input;
    const __m256i top = _mm256_set1_epi32(input[j - Order - 1]);
    __m256i history;
    if constexpr (Order == 8) {
        history = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + j - 8));
    } else {
        history = _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + j - 4)));
    }
    const __m256i delta = _mm256_sub_epi32(top, history);

    // Beside the chain: the amounts used up by the lanes before each lane,
    // for a positive and for a negative residual.
    const __m256i weights = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8);
    const __m256i magnitude = _mm256_abs_epi32(delta);
    const __m256i used_positive = lanes_up_one(
        lane_prefix_sum(_mm256_mullo_epi32(_mm256_sra_epi32(magnitude, k.denominator_shift), weights)));
    const __m256i used_negative = lanes_up_one(lane_prefix_sum(_mm256_mullo_epi32(
        _mm256_sra_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), magnitude), k.denominator_shift), weights)));
    __m256i delta_sign = _mm256_sign_epi32(_mm256_set1_epi32(1), delta);
    if constexpr (Order == 4) delta_sign = _mm256_blend_epi32(delta_sign, _mm256_setzero_si256(), 0xF0);
    const __m256i target = _mm256_sub_epi32(_mm256_set1_epi32(input[j]), top);

    // The chain: prediction, residual, adaptation.
    const __m256i sum = lane_sum(_mm256_mullo_epi32(channel.coefs, delta));
    const __m256i prediction = _mm256_sra_epi32(_mm256_sub_epi32(k.rounding, sum), k.denominator_shift);
    const __m256i residual =
        _mm256_sra_epi32(_mm256_sll_epi32(_mm256_sub_epi32(target, prediction), k.chanshift), k.chanshift);
    channel.output[j] = _mm256_cvtsi256_si32(residual);
    // sign: all ones for a negative residual; (v ^ sign) - sign is v times
    // the residual's sign.
    const __m256i sign = _mm256_srai_epi32(residual, 31);
    const __m256i used = _mm256_blendv_epi8(used_positive, used_negative, sign);
    // The running residual before each lane, times the residual's sign: it
    // has stopped below 1 for a positive residual, below 0 for a negative one.
    const __m256i left = _mm256_xor_si256(_mm256_sub_epi32(residual, used), sign);
    const __m256i stopped = _mm256_cmpgt_epi32(_mm256_add_epi32(_mm256_set1_epi32(1), sign), left);
    const __m256i idle = _mm256_or_si256(stopped, _mm256_cmpeq_epi32(residual, _mm256_setzero_si256()));
    const __m256i step = _mm256_sub_epi32(_mm256_xor_si256(delta_sign, sign), sign);
    const __m256i coefs = _mm256_sub_epi32(channel.coefs, _mm256_andnot_si256(idle, step));
    // The coefficients wrap as i16. A step crosses the i16 limits so seldom
    // that the wrapped value is only checked beside the chain.
    const __m256i wrapped = _mm256_srai_epi32(_mm256_slli_epi32(coefs, 16), 16);
    channel.coefs = coefs;
    if (__builtin_expect(_mm256_movemask_epi8(_mm256_cmpeq_epi32(wrapped, coefs)) != -1, 0)) {
        channel.coefs = wrapped;
    }
}

template <std::uint32_t OrderA, std::uint32_t OrderB, bool kSide>
__attribute__((target("avx2"))) void predict_pair_tails(const PredictorChannel& a, const PredictorChannel& b,
                                                        std::uint32_t count, std::uint32_t chanshift,
                                                        std::uint32_t denominator_shift,
                                                        const PredictorSideWork* side) {
    LaneChannel lanes_a{a.input, a.output, load_coefs(a.coefs, OrderA)};
    LaneChannel lanes_b{b.input, b.output, load_coefs(b.coefs, OrderB)};
    const SampleConstants k{_mm_cvtsi32_si128(static_cast<int>(denominator_shift)),
                            _mm_cvtsi32_si128(static_cast<int>(chanshift)),
                            _mm256_set1_epi32(static_cast<std::int32_t>(1u << (denominator_shift - 1)))};
    constexpr std::uint32_t kBoth = (OrderA > OrderB ? OrderA : OrderB) + 1;
    for (std::uint32_t j = OrderA + 1; j < kBoth; ++j) {
        predict_sample<OrderA>(lanes_a, j, k);
    }
    for (std::uint32_t j = OrderB + 1; j < kBoth; ++j) {
        predict_sample<OrderB>(lanes_b, j, k);
    }
    // The two channels' chains are independent: interleaved, each one's
    // latency overlaps the other's work.
    for (std::uint32_t j = kBoth; j < count; ++j) {
        predict_sample<OrderA>(lanes_a, j, k);
        predict_sample<OrderB>(lanes_b, j, k);
        if constexpr (kSide) side->step(side->context);
    }
    store_coefs(a.coefs, OrderA, lanes_a.coefs);
    store_coefs(b.coefs, OrderB, lanes_b.coefs);
}

template <bool kSide>
void pair_tails(const PredictorChannel& a, const PredictorChannel& b, std::uint32_t count, std::uint32_t chanshift,
                std::uint32_t denominator_shift, const PredictorSideWork* side) {
    if (a.order == 8) {
        if (b.order == 8) predict_pair_tails<8, 8, kSide>(a, b, count, chanshift, denominator_shift, side);
        else predict_pair_tails<8, 4, kSide>(a, b, count, chanshift, denominator_shift, side);
    } else {
        if (b.order == 8) predict_pair_tails<4, 8, kSide>(a, b, count, chanshift, denominator_shift, side);
        else predict_pair_tails<4, 4, kSide>(a, b, count, chanshift, denominator_shift, side);
    }
}

}  // namespace

void predictor_pair_kernel_avx2(const PredictorChannel& a, const PredictorChannel& b, std::uint32_t count,
                                std::uint32_t chanshift, std::uint32_t denominator_shift,
                                const PredictorSideWork* side) {
    if (side != nullptr) {
        pair_tails<true>(a, b, count, chanshift, denominator_shift, side);
    } else {
        pair_tails<false>(a, b, count, chanshift, denominator_shift, side);
    }
}

}  // namespace tq
