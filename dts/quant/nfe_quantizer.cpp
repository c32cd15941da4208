#include "dts/quant/nfe_quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "dts/quant/lossy_step_table.h"
#include "dts/quant/scale_factor_tables.h"

namespace tq::dts {
namespace {

constexpr const char* kBadDirectAbits = "direct NFE quantizer requires ABITS 8..26";

// The usable 6-bit scales (indices 0..62) as doubles, non-decreasing.
constexpr std::array<double, kMaxScaleIndex6Bit + 1> kScales = [] {
    std::array<double, kMaxScaleIndex6Bit + 1> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(kScaleFactors6Bit[i]);
    return out;
}();

constexpr double step_of(std::size_t abits) { return kLossyStepQ22[abits] / kLossyStepQ22Scale; }

// (2^(ABITS-4) - 1) x step: the largest positive code's value at scale 1.
constexpr std::array<double, kLossyStepCount> kPeakCapacity = [] {
    std::array<double, kLossyStepCount> out{};
    for (std::size_t a = kMinDirectAbits; a < kLossyStepCount; ++a) {
        const double limit = static_cast<double>((std::int64_t{1} << (a - 4)) - 1);
        out[a] = limit * step_of(a);
    }
    return out;
}();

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

QuantizerChoice make_quantizer_choice(std::uint8_t abits, std::uint8_t scale_index) {
    QuantizerChoice q;
    q.abits = abits;
    q.scale_index = scale_index;
    q.scale = scale_factor_6bit(scale_index);
    q.step = lossy_step_size(abits);
    q.scaled_step = q.scale * q.step;
    return q;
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
        // First scale >= target (the table is non-decreasing).
        const auto it = std::lower_bound(kScales.begin(), kScales.end(), target);
        return make_quantizer_choice(a, static_cast<std::uint8_t>(it - kScales.begin()));
    }
    return make_quantizer_choice(max_abits, kMaxScaleIndex6Bit);
}

QuantizerChoice choose_baseline_quantizer(const double* samples, std::uint32_t n, std::uint8_t min_abits,
                                          std::uint8_t max_abits) {
    if (samples == nullptr && n > 0) throw std::invalid_argument("null samples");
    if (min_abits < kMinDirectAbits || max_abits > kMaxDirectAbits || min_abits > max_abits)
        throw std::invalid_argument("baseline ABITS range must be within 8..26");
    return choose_baseline_quantizer_for_peak(block_peak(samples, n), min_abits, max_abits);
}

NfeBlockQuantizer::NfeBlockQuantizer(const QuantizerChoice& q) {
    if (q.abits == 0) return;
    if (!is_direct(q.abits)) throw std::invalid_argument(kBadDirectAbits);
    scaled_step_ = q.scaled_step;
    lowest_ = code_low(q.abits);
    highest_ = code_high(q.abits);
    coded_ = true;
}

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
    double sum = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double e = samples[i] - quantizer.dequantize(quantizer.quantize(samples[i]));
        sum += e * e;
    }
    return sum / n;
}

}  // namespace tq::dts
