#include "dts/quant/nfe_quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "dts/quant/lossy_step_table.h"
#include "dts/quant/nfe_code_avx2.h"
#include "dts/quant/scale_factor_tables.h"
#include "platform/cpu_features.h"

namespace tq::dts {
namespace {

constexpr const char* kBadDirectAbits = "direct NFE quantizer requires ABITS 8..26";

// The usable 6-bit scales (indices 0..62) as doubles, non-decreasing.
constexpr std::array<double, kMaxScaleIndex6Bit + 1> kScales = [] {
    std::array<double, kMaxScaleIndex6Bit + 1> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(kScaleFactors6Bit[i]);
    return out;
}();

// The lossy step sizes, divided out once at compile time (the same correctly
// rounded quotients as at run time).
constexpr std::array<double, kLossyStepCount> kSteps = [] {
    std::array<double, kLossyStepCount> out{};
    for (std::size_t a = 0; a < kLossyStepCount; ++a) out[a] = kLossyStepQ22[a] / kLossyStepQ22Scale;
    return out;
}();

constexpr double step_of(std::size_t abits) { return kSteps[abits]; }

// (2^(ABITS-4) - 1) x step: the largest positive code's value at scale 1.
constexpr std::array<double, kLossyStepCount> kPeakCapacity = [] {
    std::array<double, kLossyStepCount> out{};
    for (std::size_t a = kMinDirectAbits; a < kLossyStepCount; ++a) {
        const double limit = static_cast<double>((std::int64_t{1} << (a - 4)) - 1);
        out[a] = limit * step_of(a);
    }
    return out;
}();

// The usable scales lie in [1, 2^23); no octave [2^e, 2^(e+1)) holds more
// than four of them.
constexpr int kScaleOctaves = 23;
constexpr std::size_t kMostScalesInAnOctave = 4;

// Per octave e, the first scale >= 2^e.
constexpr std::array<std::uint8_t, kScaleOctaves> kFirstScaleOfOctave = [] {
    std::array<std::uint8_t, kScaleOctaves> out{};
    for (int e = 0; e < kScaleOctaves; ++e) {
        std::size_t i = 0;
        while (i < kScales.size() && kScales[i] < static_cast<double>(std::int64_t{1} << e)) ++i;
        out[static_cast<std::size_t>(e)] = static_cast<std::uint8_t>(i);
    }
    return out;
}();

// kScales followed by infinities, so that four entries can be read from any
// octave's first scale.
constexpr std::array<double, kScales.size() + kMostScalesInAnOctave> kPaddedScales = [] {
    std::array<double, kScales.size() + kMostScalesInAnOctave> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = i < kScales.size() ? kScales[i] : std::numeric_limits<double>::infinity();
    return out;
}();

constexpr bool octaves_hold_at_most_four() {
    for (int e = 0; e < kScaleOctaves; ++e) {
        const std::size_t first = kFirstScaleOfOctave[static_cast<std::size_t>(e)];
        if (first + kMostScalesInAnOctave < kScales.size() &&
            kScales[first + kMostScalesInAnOctave] < static_cast<double>(std::int64_t{2} << e))
            return false;
    }
    return kScales.front() >= 1.0 && kScales.back() < static_cast<double>(std::int64_t{1} << kScaleOctaves);
}
static_assert(octaves_hold_at_most_four());

// std::lower_bound over kScales (the first scale >= target, the table is
// non-decreasing) for 0 < target <= the largest scale, without a search: the
// scales before the target's octave are all below it, those after it all
// above, so the place is that octave's first scale plus the count of its (at
// most four) scales below the target.
std::size_t first_scale_at_least(double target) {
    std::uint64_t bits;
    std::memcpy(&bits, &target, sizeof bits);
    const auto exponent = static_cast<int>(bits >> 52) - 1023;  // target is positive and normal
    if (exponent < 0) return 0;                                 // below 1, the smallest scale
    const std::size_t first = kFirstScaleOfOctave[static_cast<std::size_t>(exponent)];
    std::size_t below = 0;
    for (std::size_t k = 0; k < kMostScalesInAnOctave; ++k)
        below += static_cast<std::size_t>(kPaddedScales[first + k] < target);
    return first + below;
}

// Each sample's squared quantisation error, four samples at a time, compiled
// for AVX2 in this function only: the codes of nfe_codes_avx2, dequantised
// with the same product, so the squares are the scalar ones bit for bit (a
// code of -0 dequantises to -0, which squares to the same 0). Writes n / 4 x 4
// squares.
__attribute__((target("avx2"))) void squared_errors_avx2(const double* samples, std::uint32_t n, double scaled_step,
                                                         double lowest, double highest, double* squares) {
    const __m256d low = _mm256_set1_pd(lowest), high = _mm256_set1_pd(highest);
    const __m256d d = _mm256_set1_pd(scaled_step);
    for (std::uint32_t i = 0; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(samples + i);
        const __m256d code = nfe_codes_avx2(_mm256_div_pd(x, d), low, high);
        const __m256d e = _mm256_sub_pd(x, _mm256_mul_pd(code, d));
        _mm256_storeu_pd(squares + i, _mm256_mul_pd(e, e));
    }
}

bool is_direct(std::uint8_t abits) { return abits >= kMinDirectAbits && abits <= kMaxDirectAbits; }

double code_low(std::uint8_t abits) { return -static_cast<double>(std::int64_t{1} << (abits - 4)); }
double code_high(std::uint8_t abits) { return static_cast<double>((std::int64_t{1} << (abits - 4)) - 1); }

}  // namespace

double lossy_step_size(std::uint8_t abits) {
    if (abits >= kLossyStepCount) throw std::invalid_argument("invalid DTS lossy ABITS");
    return step_of(abits);
}

double scale_factor_6bit(std::uint8_t index) {
    if (index > kMaxScaleIndex6Bit) throw std::invalid_argument("invalid DTS 6-bit scale-factor index");
    return kScales[index];
}

namespace {

// make_quantizer_choice for an ABITS and scale index known to be valid.
QuantizerChoice valid_quantizer_choice(std::uint8_t abits, std::uint8_t scale_index) {
    QuantizerChoice q;
    q.abits = abits;
    q.scale_index = scale_index;
    q.scale = kScales[scale_index];
    q.step = step_of(abits);
    q.scaled_step = q.scale * q.step;
    return q;
}

}  // namespace

QuantizerChoice make_quantizer_choice(std::uint8_t abits, std::uint8_t scale_index) {
    scale_factor_6bit(scale_index);  // the range checks, in this order
    lossy_step_size(abits);
    return valid_quantizer_choice(abits, scale_index);
}

double block_peak(const double* samples, std::uint32_t n) {
    double peak = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double a = std::fabs(samples[i]);
        if (a > peak) peak = a;
    }
    return peak;
}

QuantizerChoice choose_baseline_quantizer_for_peak(double peak, std::uint8_t min_abits, std::uint8_t max_abits) {
    if (min_abits < kMinDirectAbits || max_abits > kMaxDirectAbits || min_abits > max_abits)
        throw std::invalid_argument("baseline ABITS range must be within 8..26");
    if (peak <= 1e-18) return QuantizerChoice{};
    for (std::uint8_t a = min_abits; a <= max_abits; ++a) {
        const double target = peak / kPeakCapacity[a];
        if (!(target <= kScales.back())) continue;
        return valid_quantizer_choice(a, static_cast<std::uint8_t>(first_scale_at_least(target)));
    }
    return valid_quantizer_choice(max_abits, kMaxScaleIndex6Bit);
}

QuantizerChoice choose_baseline_quantizer(const double* samples, std::uint32_t n, std::uint8_t min_abits,
                                          std::uint8_t max_abits) {
    if (samples == nullptr && n > 0) throw std::invalid_argument("null samples");
    if (min_abits < kMinDirectAbits || max_abits > kMaxDirectAbits || min_abits > max_abits)
        throw std::invalid_argument("baseline ABITS range must be within 8..26");
    return choose_baseline_quantizer_for_peak(block_peak(samples, n), min_abits, max_abits);
}

void NfeBlockQuantizer::throw_bad_abits() { throw std::invalid_argument(kBadDirectAbits); }

std::int32_t nfe_quantize(double x, const QuantizerChoice& q) { return NfeBlockQuantizer(q).quantize(x); }

double nfe_dequantize(std::int32_t code, const QuantizerChoice& q) {
    if (q.abits == 0) return 0.0;
    if (!is_direct(q.abits)) throw std::invalid_argument(kBadDirectAbits);
    if (code < code_low(q.abits) || code > code_high(q.abits))
        throw std::invalid_argument("quantization index outside DTS NFE range");
    return code * q.scaled_step;
}

double quantization_mse(const double* samples, std::uint32_t n, const QuantizerChoice& q) {
    if (n == 0) return 0.0;
    if (samples == nullptr) throw std::invalid_argument("null samples");
    const NfeBlockQuantizer quantizer(q);
    static const bool avx2 = platform::cpu_has_avx2();
    double sum = 0.0;
    std::uint32_t i = 0;
    if (avx2 && quantizer.coded()) {
        double squares[8];
        for (; i + 8 <= n; i += 8) {
            squared_errors_avx2(samples + i, 8, quantizer.scaled_step(), code_low(q.abits), code_high(q.abits),
                                squares);
            for (const double square : squares) sum += square;
        }
    }
    for (; i < n; ++i) {
        const double e = samples[i] - quantizer.dequantize(quantizer.quantize(samples[i]));
        sum += e * e;
    }
    return sum / n;
}

}  // namespace tq::dts
