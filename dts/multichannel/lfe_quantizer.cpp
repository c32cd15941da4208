/*
 * Codes one subframe's four LFE samples. It picks the smallest 7-bit scale index whose step keeps
 * the subframe's peak within the signed-byte range, then rounds each sample to a byte against that
 * step.
 */
#include "dts/multichannel/lfe_quantizer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dts/quant/rounding.h"
#include "dts/quant/scale_factor_tables.h"

namespace tq::dts {

namespace {

constexpr double kTwoPowMinus23 = 1.0 / 8388608.0;
// The peak of a subframe lands at 4.445 / 0.035 = 127 steps.
constexpr double kLfePeakHeadroom = 4.445;
constexpr double kLfeStepFactor = 0.035;

std::uint8_t lfe_scale_index(double peak) {
    // An all-zero subframe takes index 0, and its codes all come out 0.
    if (peak == 0.0) return 0;
    const double wanted = peak / kLfePeakHeadroom;
    // The table is scanned up from 0 for the first entry at or above peak / 4.445, so the peak
    // sample lands at no more than 127 steps.
    for (std::uint8_t i = 0; i < kMaxScaleIndex7Bit; ++i) {
        if (wanted <= static_cast<double>(kScaleFactors7Bit[i]) * kTwoPowMinus23) return i;
    }
    // A peak beyond every entry takes the last index; its samples may then pass 127 steps and are
    // caught by the clamp below.
    return kMaxScaleIndex7Bit;
}

}  // namespace

void quantize_lfe_subframe(CoreSubframe& subframe, const double* lfe, std::uint32_t k) {
    if (lfe == nullptr) throw std::invalid_argument("null LFE PCM");
    if (k > 3) throw std::invalid_argument("LFE subframe index out of range");
    double samples[kLfeSamplesPerSubframe];
    double peak = 0.0;
    for (std::uint32_t j = 0; j < kLfeSamplesPerSubframe; ++j) {
        // Plain decimation: sample j of subframe k is input sample 256k + 64j, so k = 2, j = 3
        // reads lfe[704].
        samples[j] = lfe[kLfeSubframeSamples * k + kLfeDecimation * j];
        peak = std::max(peak, std::fabs(samples[j]));
    }
    const std::uint8_t index = lfe_scale_index(peak);
    const double step = static_cast<double>(kScaleFactors7Bit[index]) * kTwoPowMinus23 * kLfeStepFactor;
    subframe.lfe_codes.resize(kLfeSamplesPerSubframe);
    for (std::uint32_t j = 0; j < kLfeSamplesPerSubframe; ++j) {
        double code = round_half_even(samples[j] / step);
        if (std::isnan(code)) code = 0.0;  // no input of ours carries NaN; never let one reach a cast
        code = std::clamp(code, -128.0, 127.0);
        // Going through int8_t keeps a negative code's two's-complement byte, so -1 is stored as
        // 255.
        subframe.lfe_codes[j] = static_cast<std::uint8_t>(static_cast<std::int8_t>(code));
    }
    subframe.lfe_scale_index = index;
}

}  // namespace tq::dts
