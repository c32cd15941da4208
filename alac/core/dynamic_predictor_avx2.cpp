#include <immintrin.h>

#include <type_traits>

#include "alac/core/dynamic_predictor_kernels.h"

namespace tq {

namespace {

#define TQ_AVX2 __attribute__((target("avx2"), always_inline)) static inline

// The lane operations of the kernel on eight lanes (order 8) and on four
// (order 4). Lane i holds tap k = order - 1 - i (the oldest sample in lane
// 0), so that the adaptation, which walks the taps from the oldest sample
// with weights 1, 2, 3 ..., runs from lane 0 upwards.
struct Lanes8 {
    using V = __m256i;
    static constexpr int kCount = 8;
    TQ_AVX2 V load(const std::int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    TQ_AVX2 void store(std::int32_t* p, V x) { _mm256_storeu_si256(reinterpret_cast<V*>(p), x); }
    TQ_AVX2 V set1(std::int32_t v) { return _mm256_set1_epi32(v); }
    TQ_AVX2 V first_only(std::int32_t v) { return _mm256_setr_epi32(v, 0, 0, 0, 0, 0, 0, 0); }
    TQ_AVX2 V zero() { return _mm256_setzero_si256(); }
    TQ_AVX2 V weights() { return _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8); }
    TQ_AVX2 V add(V a, V b) { return _mm256_add_epi32(a, b); }
    TQ_AVX2 V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    TQ_AVX2 V mul(V a, V b) { return _mm256_mullo_epi32(a, b); }
    TQ_AVX2 V bit_and(V a, V b) { return _mm256_and_si256(a, b); }
    TQ_AVX2 V greater(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    TQ_AVX2 V equal(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
    TQ_AVX2 bool all(V mask) { return _mm256_movemask_epi8(mask) == -1; }
    TQ_AVX2 V abs(V x) { return _mm256_abs_epi32(x); }
    TQ_AVX2 V sign_of(V x) { return _mm256_sign_epi32(_mm256_set1_epi32(1), x); }
    // a times the sign of b (-1, 0 or 1), wrapping.
    TQ_AVX2 V times_sign(V a, V b) { return _mm256_sign_epi32(a, b); }
    TQ_AVX2 V shift_right(V x, __m128i count) { return _mm256_sra_epi32(x, count); }
    TQ_AVX2 V shift_left(V x, __m128i count) { return _mm256_sll_epi32(x, count); }
    TQ_AVX2 V sign_mask(V x) { return _mm256_srai_epi32(x, 31); }
    TQ_AVX2 V wrap_i16(V x) { return _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16); }
    TQ_AVX2 V select(V a, V b, V mask) { return _mm256_blendv_epi8(a, b, mask); }
    TQ_AVX2 std::int32_t first(V x) { return _mm256_cvtsi256_si32(x); }
    // The sum of all lanes in every lane, wrapping at 32 bits.
    TQ_AVX2 V sum(V x) {
        x = _mm256_add_epi32(x, _mm256_permute2x128_si256(x, x, 1));
        x = _mm256_add_epi32(x, _mm256_shuffle_epi32(x, 0x4E));
        return _mm256_add_epi32(x, _mm256_shuffle_epi32(x, 0xB1));
    }
    // The sum of the lanes before each lane (0 in lane 0), wrapping at 32 bits:
    // the sum up to and including the lane, less the lane.
    TQ_AVX2 V sum_before(V x) {
        V y = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
        y = _mm256_add_epi32(y, _mm256_slli_si256(y, 8));
        const V low_total = _mm256_permutevar8x32_epi32(y, _mm256_setr_epi32(0, 0, 0, 0, 3, 3, 3, 3));
        y = _mm256_add_epi32(y, _mm256_blend_epi32(_mm256_setzero_si256(), low_total, 0xF0));
        return _mm256_sub_epi32(y, x);
    }
};

struct Lanes4 {
    using V = __m128i;
    static constexpr int kCount = 4;
    TQ_AVX2 V load(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    TQ_AVX2 void store(std::int32_t* p, V x) { _mm_storeu_si128(reinterpret_cast<V*>(p), x); }
    TQ_AVX2 V set1(std::int32_t v) { return _mm_set1_epi32(v); }
    TQ_AVX2 V first_only(std::int32_t v) { return _mm_setr_epi32(v, 0, 0, 0); }
    TQ_AVX2 V zero() { return _mm_setzero_si128(); }
    TQ_AVX2 V weights() { return _mm_setr_epi32(1, 2, 3, 4); }
    TQ_AVX2 V add(V a, V b) { return _mm_add_epi32(a, b); }
    TQ_AVX2 V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    TQ_AVX2 V mul(V a, V b) { return _mm_mullo_epi32(a, b); }
    TQ_AVX2 V bit_and(V a, V b) { return _mm_and_si128(a, b); }
    TQ_AVX2 V greater(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    TQ_AVX2 V equal(V a, V b) { return _mm_cmpeq_epi32(a, b); }
    TQ_AVX2 bool all(V mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }
    TQ_AVX2 V abs(V x) { return _mm_abs_epi32(x); }
    TQ_AVX2 V sign_of(V x) { return _mm_sign_epi32(_mm_set1_epi32(1), x); }
    TQ_AVX2 V times_sign(V a, V b) { return _mm_sign_epi32(a, b); }
    TQ_AVX2 V shift_right(V x, __m128i count) { return _mm_sra_epi32(x, count); }
    TQ_AVX2 V shift_left(V x, __m128i count) { return _mm_sll_epi32(x, count); }
    TQ_AVX2 V sign_mask(V x) { return _mm_srai_epi32(x, 31); }
    TQ_AVX2 V wrap_i16(V x) { return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16); }
    TQ_AVX2 V select(V a, V b, V mask) { return _mm_blendv_epi8(a, b, mask); }
    TQ_AVX2 std::int32_t first(V x) { return _mm_cvtsi128_si32(x); }
    TQ_AVX2 V sum(V x) {
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
        return _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    }
    TQ_AVX2 V sum_before(V x) {
        V y = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        y = _mm_add_epi32(y, _mm_slli_si128(y, 8));
        return _mm_sub_epi32(y, x);
    }
};

#undef TQ_AVX2

template <std::uint32_t Order>
using LanesOf = std::conditional_t<Order == 8, Lanes8, Lanes4>;

// One channel's state between samples. The adaptation after a sample is
// settled at the start of the next one: the next prediction's sum is the sum
// with the coefficients before that adaptation (computed beside the chain,
// as soon as those are known) less the adaptation's share, which needs only
// the previous residual's stop mask and sign products. That keeps the
// multiplies off the residual-to-residual chain.
template <std::uint32_t Order>
struct LaneChannel {
    using V = typename LanesOf<Order>::V;
    const std::int32_t* input;
    std::int32_t* output;
    V base;           // coefficients before the pending adaptation, each the i16 value sign-extended
    V residual;       // the previous sample's residual in every lane (0 before the first)
    V used_positive;  // its amounts used up before each lane, for a positive residual
    V used_negative;  // ... and for a negative one
    V delta;          // its differences top - x
};

template <std::uint32_t Order>
__attribute__((target("avx2"))) inline LaneChannel<Order> load_channel(const PredictorChannel& channel) {
    using L = LanesOf<Order>;
    std::int32_t lanes[Order];
    for (std::uint32_t i = 0; i < Order; ++i) lanes[i] = channel.coefs[Order - 1 - i];
    // A zero residual leaves nothing to adapt.
    return {channel.input, channel.output, L::load(lanes), L::zero(), L::zero(), L::zero(), L::zero()};
}

struct SampleConstants {
    __m128i denominator_shift;
    __m128i chanshift;
    std::int32_t rounding;
};

// The lanes the pending residual's adaptation steps: the walk over the taps
// stops at the first lane whose running residual has reached 0 or crossed;
// the amounts used up all have the residual's sign (for inputs within 2^24,
// see predict_pair), so the running residual moves one way only and every
// lane after a stop stops too. A positive residual r steps the lanes where
// the amount used before the lane is below r, a negative one those where it
// is above r; a zero residual steps none (the amounts for a positive
// residual are never negative).
template <std::uint32_t Order>
__attribute__((target("avx2"), always_inline)) inline typename LanesOf<Order>::V stepped_lanes(
    const LaneChannel<Order>& channel) {
    using L = LanesOf<Order>;
    const auto r = channel.residual;
    return L::select(L::greater(r, channel.used_positive), L::greater(channel.used_negative, r), L::sign_mask(r));
}

// The coefficients after the pending adaptation (before their i16 wrap):
// each stepped lane moves one step against sign(r) x sign(top - x).
template <std::uint32_t Order>
__attribute__((target("avx2"), always_inline)) inline typename LanesOf<Order>::V adapted(
    const LaneChannel<Order>& channel, typename LanesOf<Order>::V stepped) {
    using L = LanesOf<Order>;
    const auto step = L::times_sign(L::sign_of(channel.delta), channel.residual);
    return L::sub(channel.base, L::bit_and(stepped, step));
}

// Coefficients this far inside the i16 limits cannot reach them within
// kUnwrappedRun samples (each sample moves a coefficient one step at most).
constexpr std::uint32_t kUnwrappedRun = 32;
constexpr std::int32_t kUnwrappedLimit = 32767 - static_cast<std::int32_t>(kUnwrappedRun);

template <std::uint32_t Order>
__attribute__((target("avx2"), always_inline)) inline bool near_i16_limits(const LaneChannel<Order>& channel) {
    using L = LanesOf<Order>;
    return !L::all(L::greater(L::set1(kUnwrappedLimit), L::abs(channel.base)));
}

// One sample j >= Order + 1 of one channel: the pending adaptation, then
// the residual. Every value of the residual's chain stays in vector lanes.
// kMayWrap: the coefficients may cross the i16 limits in this sample (else
// they are known to stay inside).
template <std::uint32_t Order, bool kMayWrap>
__attribute__((target("avx2"), always_inline)) inline void predict_sample(LaneChannel<Order>& channel,
                                                                          std::uint32_t j,
                                                                          const SampleConstants& k) {
    using L = LanesOf<Order>;
    using V = typename L::V;
    const std::int32_t* input = channel.input;
    const V top = L::set1(input[j - Order - 1]);
    const V delta = L::sub(top, L::load(input + j - Order));

    // Beside the chain: the products with the coefficients before the
    // pending adaptation, and sign(previous delta) x delta.
    const V products = L::mul(channel.base, delta);
    const V signed_delta = L::times_sign(delta, channel.delta);
    const V target = L::sub(L::set1(input[j]), top);

    // The terms of rounding - sum: the rounding in lane 0 less the products,
    // each stepped lane's term then moved by sign(r) x sign(previous delta)
    // x delta, the pending adaptation's change of its product (exact modulo
    // 2^32, as the sum). Both signs' terms are ready before r is.
    const V lead = L::sub(L::first_only(k.rounding), products);
    const V lead_positive = L::add(lead, signed_delta);
    const V lead_negative = L::sub(lead, signed_delta);
    const V stepped = stepped_lanes(channel);
    const V coefs = adapted(channel, stepped);
    const V terms = L::select(lead, L::select(lead_positive, lead_negative, L::sign_mask(channel.residual)), stepped);
    V prediction = L::shift_right(L::sum(terms), k.denominator_shift);
    channel.base = coefs;
    if constexpr (kMayWrap) {
        // The coefficients wrap as i16. A step crosses the i16 limits so
        // seldom that the wrapped value is only checked beside the chain;
        // then the sum is taken afresh.
        const V wrapped = L::wrap_i16(coefs);
        if (__builtin_expect(!L::all(L::equal(wrapped, coefs)), 0)) {
            channel.base = wrapped;
            prediction = L::shift_right(L::sub(L::set1(k.rounding), L::sum(L::mul(wrapped, delta))),
                                        k.denominator_shift);
        }
    }

    const V residual = L::shift_right(L::shift_left(L::sub(target, prediction), k.chanshift), k.chanshift);
    channel.output[j] = L::first(residual);
    channel.residual = residual;

    // Beside the chain: the amounts used up by the lanes before each lane,
    // for a positive and for a negative residual.
    const V magnitude = L::abs(delta);
    channel.used_positive = L::sum_before(L::mul(L::shift_right(magnitude, k.denominator_shift), L::weights()));
    channel.used_negative =
        L::sum_before(L::mul(L::shift_right(L::sub(L::zero(), magnitude), k.denominator_shift), L::weights()));
    channel.delta = delta;
}

// Settles the last sample's adaptation and stores the coefficients.
template <std::uint32_t Order>
__attribute__((target("avx2"))) inline void store_channel(const PredictorChannel& channel,
                                                          const LaneChannel<Order>& lanes_in) {
    using L = LanesOf<Order>;
    std::int32_t lanes[Order];
    L::store(lanes, L::wrap_i16(adapted(lanes_in, stepped_lanes(lanes_in))));
    for (std::uint32_t i = 0; i < Order; ++i) channel.coefs[Order - 1 - i] = static_cast<std::int16_t>(lanes[i]);
}

template <std::uint32_t OrderA, std::uint32_t OrderB, bool kSide>
__attribute__((target("avx2"))) void predict_pair_tails(const PredictorChannel& a, const PredictorChannel& b,
                                                        std::uint32_t count, std::uint32_t chanshift,
                                                        std::uint32_t denominator_shift,
                                                        const PredictorSideWork* side) {
    LaneChannel<OrderA> lanes_a = load_channel<OrderA>(a);
    LaneChannel<OrderB> lanes_b = load_channel<OrderB>(b);
    const SampleConstants k{_mm_cvtsi32_si128(static_cast<int>(denominator_shift)),
                            _mm_cvtsi32_si128(static_cast<int>(chanshift)),
                            static_cast<std::int32_t>(1u << (denominator_shift - 1))};
    constexpr std::uint32_t kBoth = (OrderA > OrderB ? OrderA : OrderB) + 1;
    for (std::uint32_t j = OrderA + 1; j < kBoth; ++j) {
        predict_sample<OrderA, true>(lanes_a, j, k);
    }
    for (std::uint32_t j = OrderB + 1; j < kBoth; ++j) {
        predict_sample<OrderB, true>(lanes_b, j, k);
    }
    // The two channels' chains are independent: interleaved, each one's
    // latency overlaps the other's work. Runs of samples whose coefficients
    // stay well inside the i16 limits skip the wrap check.
    for (std::uint32_t j = kBoth; j < count;) {
        const std::uint32_t end = count - j > kUnwrappedRun ? j + kUnwrappedRun : count;
        if (near_i16_limits(lanes_a) || near_i16_limits(lanes_b)) {
            for (; j < end; ++j) {
                predict_sample<OrderA, true>(lanes_a, j, k);
                predict_sample<OrderB, true>(lanes_b, j, k);
                if constexpr (kSide) side->step(side->context, j + 1);
            }
        } else {
            for (; j < end; ++j) {
                predict_sample<OrderA, false>(lanes_a, j, k);
                predict_sample<OrderB, false>(lanes_b, j, k);
                if constexpr (kSide) side->step(side->context, j + 1);
            }
        }
    }
    store_channel<OrderA>(a, lanes_a);
    store_channel<OrderB>(b, lanes_b);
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
