#include "dts/quant/prediction_coding.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "dts/qmf/core_subband_range.h"
#include "dts/quant/nfe_code_avx2.h"
#include "dts/quant/scale_factor_tables.h"
#include "platform/cpu_features.h"

namespace tq::dts {
namespace {

// The shared loop. Writes n codes and reconstructions, updates h in place and
// returns the summed squared error. The reconstruction is a decoder's: the
// prediction saturated to the subband range (core_subband_range.h), plus the
// dequantised residual saturated to it, the sum saturated again; the history
// the next prediction reads holds these.
double code_run(const double* target, std::uint32_t n, const NfeBlockQuantizer& quantizer, PredictionHistory& h,
                const double* coefficients, std::int32_t* codes, double* reconstruction) {
    double error = 0.0;
    for (std::uint32_t t = 0; t < n; ++t) {
        double p = 0.0;
        if (coefficients != nullptr)
            p = clamp_core_subband(coefficients[0] * h[0] + coefficients[1] * h[1] + coefficients[2] * h[2] +
                                   coefficients[3] * h[3]);
        const std::int32_t code = quantizer.quantize(target[t] - p);
        const double y = clamp_core_subband(clamp_core_subband(quantizer.dequantize(code)) + p);
        const double e = target[t] - y;
        error += e * e;
        h[3] = h[2];
        h[2] = h[1];
        h[1] = h[0];
        h[0] = y;
        codes[t] = code;
        reconstruction[t] = y;
    }
    return error;
}

}  // namespace

PredictionSpanResult encode_prediction_span(const double* target, std::uint32_t n, const QuantizerChoice& q,
                                            const PredictionHistory& history, const double* coefficients) {
    if (target == nullptr && n > 0) throw std::invalid_argument("null prediction span target");
    PredictionSpanResult result;
    result.history = history;
    if (n == 0) return result;
    const NfeBlockQuantizer quantizer(q);
    result.codes.resize(n);
    result.reconstruction.resize(n);
    const double error =
        code_run(target, n, quantizer, result.history, coefficients, result.codes.data(), result.reconstruction.data());
    result.mse = error / n;
    return result;
}

PredictionBlock8 encode_prediction_block8(const double* target, const QuantizerChoice& q,
                                          const PredictionHistory& history, const double* coefficients) {
    if (target == nullptr) throw std::invalid_argument("null ADPCM target block");
    const NfeBlockQuantizer quantizer(q);
    PredictionBlock8 result;
    result.history = history;
    const double error =
        code_run(target, 8, quantizer, result.history, coefficients, result.codes.data(), result.reconstruction.data());
    result.mse = error / 8.0;
    return result;
}

namespace {

constexpr std::size_t kScaleCount = 63;
constexpr std::size_t kLanes = 64;  // 63 scales and one idle lane

// Every lane repeats code_run()'s operations for its scale exactly: the same
// products and sums in the same order, NfeBlockQuantizer's rounding (adding
// and removing 2^52 with the quotient's sign, below 2^52 in magnitude) and its
// clamps (to the lowest code, to the highest, NaN to 0) written as selects.
// Lanes are independent, so vector lanes give the scalar results bit for bit.
// With Bounded, after each sample the kernel stops and returns false once
// every lane's running error x 0.125 exceeds `ceiling` (or is NaN): no lane
// can then end at an MSE of `ceiling` or less, since the remaining squares
// only add. Otherwise it runs all 8 samples and returns true. A group of
// lanes that all exceed `ceiling` is not coded any further: its errors stay
// above `ceiling` (and so above every lane's error that ends at or below it,
// the only results the bounded callers use), its histories are left behind.
#if defined(__SSE2__)
template <bool Predicted, bool Bounded>
bool code_block8_all_scales(const double* target, const double* c, const double* history, const double* scaled_step,
                            double lowest, double highest, double* h0, double* h1, double* h2, double* h3,
                            double* error, double ceiling, std::size_t live_lanes) {
    const __m128d two52 = _mm_set1_pd(4503599627370496.0);
    const __m128d sign_bit = _mm_set1_pd(-0.0);
    const __m128d low = _mm_set1_pd(lowest), high = _mm_set1_pd(highest);
    const __m128d sat_low = _mm_set1_pd(kCoreSubbandLowest), sat_high = _mm_set1_pd(kCoreSubbandHighest);
    __m128d c0 = _mm_setzero_pd(), c1 = c0, c2 = c0, c3 = c0;
    if constexpr (Predicted) {
        c0 = _mm_set1_pd(c[0]);
        c1 = _mm_set1_pd(c[1]);
        c2 = _mm_set1_pd(c[2]);
        c3 = _mm_set1_pd(c[3]);
    }
    std::uint64_t live = (std::uint64_t{1} << (live_lanes / 2)) - 1;  // one bit a pair of lanes
    // The first sample: every lane starts from `history`, so every lane's
    // prediction is the one value computed here the same way, and the lanes'
    // histories are written, not read.
    const __m128d b0 = _mm_set1_pd(history[0]), b1 = _mm_set1_pd(history[1]), b2 = _mm_set1_pd(history[2]);
    __m128d p0 = _mm_setzero_pd();
    if constexpr (Predicted)
        p0 = _mm_set1_pd(
            clamp_core_subband(c[0] * history[0] + c[1] * history[1] + c[2] * history[2] + c[3] * history[3]));
    for (std::size_t t = 0; t < 8; ++t) {
        const __m128d x = _mm_set1_pd(target[t]);
        for (std::uint64_t pairs = live; pairs != 0; pairs &= pairs - 1) {
            const std::size_t s = 2 * static_cast<std::size_t>(__builtin_ctzll(pairs));
            __m128d a0 = b0, a1 = b1, a2 = b2, p = p0;
            if (t != 0) {
                a0 = _mm_load_pd(h0 + s);
                a1 = _mm_load_pd(h1 + s);
                a2 = _mm_load_pd(h2 + s);
                const __m128d a3 = _mm_load_pd(h3 + s);
                p = _mm_setzero_pd();
                if constexpr (Predicted) {
                    p = _mm_add_pd(_mm_mul_pd(c0, a0), _mm_mul_pd(c1, a1));
                    p = _mm_add_pd(p, _mm_mul_pd(c2, a2));
                    p = _mm_add_pd(p, _mm_mul_pd(c3, a3));
                    p = _mm_min_pd(sat_high, _mm_max_pd(sat_low, p));
                }
            }
            const __m128d d = _mm_load_pd(scaled_step + s);
            const __m128d q = _mm_div_pd(_mm_sub_pd(x, p), d);
            const __m128d shift = _mm_or_pd(two52, _mm_and_pd(sign_bit, q));
            const __m128d rounded = _mm_sub_pd(_mm_add_pd(q, shift), shift);
            const __m128d small = _mm_cmplt_pd(_mm_andnot_pd(sign_bit, q), two52);
            __m128d code = _mm_or_pd(_mm_and_pd(small, rounded), _mm_andnot_pd(small, q));
            const __m128d below = _mm_cmplt_pd(code, low);
            code = _mm_or_pd(_mm_and_pd(below, low), _mm_andnot_pd(below, code));
            const __m128d above = _mm_cmpgt_pd(code, high);
            code = _mm_or_pd(_mm_and_pd(above, high), _mm_andnot_pd(above, code));
            code = _mm_andnot_pd(_mm_cmpunord_pd(code, code), code);
            const __m128d r = _mm_min_pd(sat_high, _mm_max_pd(sat_low, _mm_mul_pd(code, d)));
            const __m128d y = _mm_min_pd(sat_high, _mm_max_pd(sat_low, _mm_add_pd(r, p)));
            const __m128d e = _mm_sub_pd(x, y);
            const __m128d sum = _mm_add_pd(_mm_load_pd(error + s), _mm_mul_pd(e, e));
            _mm_store_pd(error + s, sum);
            _mm_store_pd(h3 + s, a2);
            _mm_store_pd(h2 + s, a1);
            _mm_store_pd(h1 + s, a0);
            _mm_store_pd(h0 + s, y);
            if constexpr (Bounded) {
                const __m128d eighth = _mm_set1_pd(0.125), limit = _mm_set1_pd(ceiling);
                if (_mm_movemask_pd(_mm_cmpnle_pd(_mm_mul_pd(sum, eighth), limit)) == 3)
                    live &= ~(std::uint64_t{1} << (s / 2));
            }
        }
        if constexpr (Bounded) {
            if (live == 0) return false;
        }
    }
    return true;
}

// What one sample of the AVX2 kernel below needs: the taps, the clamps, the
// bound, the history ring and the live groups of four lanes.
struct Avx2Lanes {
    __m256d c0, c1, c2, c3, low, high, sat_low, sat_high, eighth, limit;
    const double* scaled_step;
    double* error;
    double* ring[4];  // y[t - k] lives in ring[(t - k) & 3]
    std::uint32_t live;
};

// Sample t for the live groups: the prediction from the ring (First: the
// given one, p0, while the entering history b0..b2 is written into the ring
// behind it), then the code, the reconstruction written over the value four
// back, which is no longer needed, and the error. With Bounded, a group whose
// four running errors x 0.125 all exceed the ceiling (or are NaN) is given up.
template <bool Predicted, bool Bounded, bool First>
__attribute__((target("avx2"))) inline void code_sample_avx2(Avx2Lanes& k, std::size_t t, double target, __m256d p0,
                                                             __m256d b0, __m256d b1, __m256d b2) {
    const __m256d x = _mm256_set1_pd(target);
    double* const newest = k.ring[t & 3];
    const double* const lag1 = k.ring[(t + 3) & 3];
    const double* const lag2 = k.ring[(t + 2) & 3];
    const double* const lag3 = k.ring[(t + 1) & 3];
    for (std::uint32_t groups = k.live; groups != 0; groups &= groups - 1) {
        const std::size_t s = 4 * static_cast<std::size_t>(__builtin_ctz(groups));
        __m256d p = p0;
        if constexpr (First) {
            _mm256_store_pd(k.ring[3] + s, b0);
            _mm256_store_pd(k.ring[2] + s, b1);
            _mm256_store_pd(k.ring[1] + s, b2);
        } else if constexpr (Predicted) {
            p = _mm256_add_pd(_mm256_mul_pd(k.c0, _mm256_load_pd(lag1 + s)), _mm256_mul_pd(k.c1, _mm256_load_pd(lag2 + s)));
            p = _mm256_add_pd(p, _mm256_mul_pd(k.c2, _mm256_load_pd(lag3 + s)));
            p = _mm256_add_pd(p, _mm256_mul_pd(k.c3, _mm256_load_pd(newest + s)));
            p = _mm256_min_pd(k.sat_high, _mm256_max_pd(k.sat_low, p));
        }
        const __m256d d = _mm256_load_pd(k.scaled_step + s);
        const __m256d code = nfe_codes_avx2(_mm256_div_pd(_mm256_sub_pd(x, p), d), k.low, k.high);
        const __m256d r = _mm256_min_pd(k.sat_high, _mm256_max_pd(k.sat_low, _mm256_mul_pd(code, d)));
        const __m256d y = _mm256_min_pd(k.sat_high, _mm256_max_pd(k.sat_low, _mm256_add_pd(r, p)));
        const __m256d e = _mm256_sub_pd(x, y);
        const __m256d sum = _mm256_add_pd(_mm256_load_pd(k.error + s), _mm256_mul_pd(e, e));
        _mm256_store_pd(k.error + s, sum);
        _mm256_store_pd(newest + s, y);
        if constexpr (Bounded) {
            // Without a branch (it would mispredict): (mask + 1) >> 4 is 1 for 15 only.
            const auto over = static_cast<std::uint32_t>(
                _mm256_movemask_pd(_mm256_cmp_pd(_mm256_mul_pd(sum, k.eighth), k.limit, _CMP_NLE_UQ)));
            k.live &= ~(((over + 1) >> 4) << (s / 4));
        }
    }
}

// The same lanes four at a time, compiled for AVX2 in this function only
// (no FMA: every product is rounded before it is added, as above). The
// clamps and rounding are nfe_codes_avx2's; the history arrays serve as a
// ring, so each sample stores one reconstruction instead of shifting four.
template <bool Predicted, bool Bounded>
__attribute__((target("avx2"))) bool code_block8_all_scales_avx2(const double* target, const double* c,
                                                                 const double* history, const double* scaled_step,
                                                                 double lowest, double highest, double* h0, double* h1,
                                                                 double* h2, double* h3, double* error, double ceiling,
                                                                 std::size_t live_lanes) {
    Avx2Lanes k;
    k.c0 = k.c1 = k.c2 = k.c3 = _mm256_setzero_pd();
    if constexpr (Predicted) {
        k.c0 = _mm256_set1_pd(c[0]);
        k.c1 = _mm256_set1_pd(c[1]);
        k.c2 = _mm256_set1_pd(c[2]);
        k.c3 = _mm256_set1_pd(c[3]);
    }
    k.low = _mm256_set1_pd(lowest);
    k.high = _mm256_set1_pd(highest);
    k.sat_low = _mm256_set1_pd(kCoreSubbandLowest);
    k.sat_high = _mm256_set1_pd(kCoreSubbandHighest);
    k.eighth = _mm256_set1_pd(0.125);
    k.limit = _mm256_set1_pd(ceiling);
    k.scaled_step = scaled_step;
    k.error = error;
    k.ring[0] = h0;
    k.ring[1] = h1;
    k.ring[2] = h2;
    k.ring[3] = h3;
    k.live = (std::uint32_t{1} << (live_lanes / 4)) - 1;  // one bit a group of four lanes
    // The first sample as in the SSE2 kernel: one prediction for every lane.
    __m256d p0 = _mm256_setzero_pd();
    if constexpr (Predicted)
        p0 = _mm256_set1_pd(
            clamp_core_subband(c[0] * history[0] + c[1] * history[1] + c[2] * history[2] + c[3] * history[3]));
    const __m256d b0 = _mm256_set1_pd(history[0]), b1 = _mm256_set1_pd(history[1]);
    const __m256d b2 = _mm256_set1_pd(history[2]);
    code_sample_avx2<Predicted, Bounded, true>(k, 0, target[0], p0, b0, b1, b2);
    if (Bounded && k.live == 0) return false;
    const __m256d zero = _mm256_setzero_pd();
    for (std::size_t t = 1; t < 8; ++t) {
        code_sample_avx2<Predicted, Bounded, false>(k, t, target[t], zero, zero, zero, zero);
        if (Bounded && k.live == 0) return false;
    }
    return true;
}

// The AVX2 lanes where the processor has them (chosen once), else SSE2.
template <bool Predicted, bool Bounded>
bool code_block8_all_scales_best(const double* target, const double* c, const double* history,
                                 const double* scaled_step, double lowest, double highest, double* h0, double* h1,
                                 double* h2, double* h3, double* error, double ceiling, std::size_t live_lanes) {
    static const bool avx2 = platform::cpu_has_avx2();
    if (avx2) {
        return code_block8_all_scales_avx2<Predicted, Bounded>(target, c, history, scaled_step, lowest, highest, h0,
                                                               h1, h2, h3, error, ceiling, live_lanes);
    }
    return code_block8_all_scales<Predicted, Bounded>(target, c, history, scaled_step, lowest, highest, h0, h1, h2, h3,
                                                      error, ceiling, live_lanes);
}
#else
template <bool Predicted, bool Bounded>
bool code_block8_all_scales(const double* target, const double* c, const double* history, const double* scaled_step,
                            double lowest, double highest, double* h0, double* h1, double* h2, double* h3,
                            double* error, double ceiling, std::size_t live_lanes) {
    (void)live_lanes;  // every lane is coded: those given up stay above the ceiling
    for (std::size_t s = 0; s < kLanes; ++s) {
        h0[s] = history[0];
        h1[s] = history[1];
        h2[s] = history[2];
        h3[s] = history[3];
    }
    constexpr double kTwo52 = 4503599627370496.0;
    for (std::size_t t = 0; t < 8; ++t) {
        const double x = target[t];
        for (std::size_t s = 0; s < kLanes; ++s) {
            double p = 0.0;
            if constexpr (Predicted) p = clamp_core_subband(c[0] * h0[s] + c[1] * h1[s] + c[2] * h2[s] + c[3] * h3[s]);
            const double q = (x - p) / scaled_step[s];
            const double shift = std::copysign(kTwo52, q);
            const double rounded = (q + shift) - shift;
            double code = std::fabs(q) < kTwo52 ? rounded : q;
            code = code < lowest ? lowest : code;
            code = code > highest ? highest : code;
            code = code != code ? 0.0 : code;
            const double y = clamp_core_subband(clamp_core_subband(code * scaled_step[s]) + p);
            const double e = x - y;
            error[s] += e * e;
            h3[s] = h2[s];
            h2[s] = h1[s];
            h1[s] = h0[s];
            h0[s] = y;
        }
        if constexpr (Bounded) {
            bool all = true;
            for (std::size_t s = 0; s < kLanes; ++s) all = all && !(error[s] * 0.125 <= ceiling);
            if (all) return false;
        }
    }
    return true;
}

template <bool Predicted, bool Bounded>
bool code_block8_all_scales_best(const double* target, const double* c, const double* history,
                                 const double* scaled_step, double lowest, double highest, double* h0, double* h1,
                                 double* h2, double* h3, double* error, double ceiling, std::size_t live_lanes) {
    return code_block8_all_scales<Predicted, Bounded>(target, c, history, scaled_step, lowest, highest, h0, h1, h2, h3,
                                                      error, ceiling, live_lanes);
}
#endif

// Each lane's scale x step for every direct ABITS (the idle lane 1.0), the
// same products a quantiser of that scale and ABITS uses. Built on first use
// and never changed (thread-safe static initialisation).
struct LaneScaledSteps {
    alignas(32) std::array<std::array<double, kLanes>, kMaxDirectAbits + 1> of{};
};

const LaneScaledSteps& lane_scaled_steps() {
    static const LaneScaledSteps steps = [] {
        LaneScaledSteps out;
        for (std::uint8_t abits = kMinDirectAbits; abits <= kMaxDirectAbits; ++abits) {
            const double step = lossy_step_size(abits);
            for (std::size_t s = 0; s < kLanes; ++s)
                out.of[abits][s] = s < kScaleCount ? static_cast<double>(kScaleFactors6Bit[s]) * step : 1.0;
        }
        return out;
    }();
    return steps;
}

// The shared body: true with every scale's MSE in `mse`, or (Bounded only)
// false as soon as no scale can reach `ceiling`.
template <bool Bounded>
bool mse_by_scale(const double* target, std::uint8_t abits, const PredictionHistory& history,
                  const double* coefficients, double ceiling, std::array<double, kScaleCount>& mse) {
    if (target == nullptr) throw std::invalid_argument("null ADPCM target block");
    if (abits < kMinDirectAbits || abits > kMaxDirectAbits)
        throw std::invalid_argument("direct NFE quantizer requires ABITS 8..26");
    const double lowest = -static_cast<double>(std::int64_t{1} << (abits - 4));
    const double highest = static_cast<double>((std::int64_t{1} << (abits - 4)) - 1);
    const double* scaled_step = lane_scaled_steps().of[abits].data();
    // The kernels set each lane's history from `history` on the first sample.
    alignas(32) double h0[kLanes], h1[kLanes], h2[kLanes], h3[kLanes], error[kLanes];
    for (std::size_t s = 0; s < kLanes; ++s) error[s] = 0.0;
    std::size_t live_lanes = kLanes;
    if constexpr (Bounded) {
        // The idle lane never stands in the way of giving up.
        error[kLanes - 1] = std::numeric_limits<double>::infinity();
        // Coarse scales known to fail without coding: where scale x step is
        // at least twice the first residual r = x0 - p (p as the lanes
        // predict it), the quotient is at most 0.5 in magnitude and rounds to
        // code 0, so the lane's first error is r itself; when r^2 x 0.125 is
        // already past the ceiling, those lanes (whole groups of four from
        // the first such scale on, as the steps never fall) start given up,
        // with r^2 as their error.
        const double p = coefficients == nullptr
                             ? 0.0
                             : clamp_core_subband(coefficients[0] * history[0] + coefficients[1] * history[1] +
                                                  coefficients[2] * history[2] + coefficients[3] * history[3]);
        const double r = target[0] - p;
        const double first_error = r * r;
        if (!(first_error * 0.125 <= ceiling)) {
            const double reach = 2.0 * std::fabs(r);
            while (live_lanes > 0 && scaled_step[live_lanes - 4] >= reach) live_lanes -= 4;
            for (std::size_t s = live_lanes; s < kScaleCount; ++s) error[s] = first_error;
        }
    }
    const bool complete =
        coefficients != nullptr
            ? code_block8_all_scales_best<true, Bounded>(target, coefficients, history.data(), scaled_step, lowest,
                                                         highest, h0, h1, h2, h3, error, ceiling, live_lanes)
            : code_block8_all_scales_best<false, Bounded>(target, nullptr, history.data(), scaled_step, lowest,
                                                          highest, h0, h1, h2, h3, error, ceiling, live_lanes);
    if (!complete) return false;
    for (std::size_t s = 0; s < kScaleCount; ++s) mse[s] = error[s] / 8.0;
    return true;
}

}  // namespace

std::array<double, 63> prediction_block8_mse_by_scale(const double* target, std::uint8_t abits,
                                                      const PredictionHistory& history, const double* coefficients) {
    std::array<double, kScaleCount> mse;
    mse_by_scale<false>(target, abits, history, coefficients, 0.0, mse);
    return mse;
}

bool prediction_block8_mse_by_scale_up_to(const double* target, std::uint8_t abits, const PredictionHistory& history,
                                          const double* coefficients, double ceiling, std::array<double, 63>& mse) {
    return mse_by_scale<true>(target, abits, history, coefficients, ceiling, mse);
}

}  // namespace tq::dts
