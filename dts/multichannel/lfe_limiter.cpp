#include "dts/multichannel/lfe_limiter.h"

#include <cstddef>
#include <cmath>

#include "dts/multichannel/lfe_quantizer.h"
#include "dts/qmf/qmf_analysis_bank.h"
#include "numeric/det_math.h"

namespace tq::dts {

namespace {

constexpr double kHoldSeconds = 0.05;
constexpr double kReleaseSeconds = 0.2;
// A sample within this factor (1 dB) of the ceiling restarts the hold: the
// coded peaks of a tone near the top of the band vary with where the 64-fold
// decimation samples it (100 Hz: 7.5 coded samples a cycle, peaks within
// 0.9 of each other), and the gain must not ride up and down between them.
constexpr double kHoldMargin = 1.1220184543019633;  // 10^(1/20)

}  // namespace

LfeLimiter::LfeLimiter(std::uint32_t sample_rate) {
    const double coded_rate = static_cast<double>(sample_rate) / kLfeDecimation;
    hold_samples_ = static_cast<std::uint32_t>(std::ceil(kHoldSeconds * coded_rate));
    release_ = tq::dm::exp(-1.0 / (kReleaseSeconds * coded_rate));
}

void LfeLimiter::process_frame(double* lfe) {
    for (std::size_t p = 0; p < kQmfFrameSamples; p += kLfeDecimation) {
        const double magnitude = std::fabs(lfe[p]);
        if (magnitude * gain_ > kLfeLimiterCeiling) {
            gain_ = kLfeLimiterCeiling / magnitude;
            hold_left_ = hold_samples_;
        } else if (gain_ < 1.0 && magnitude * gain_ * kHoldMargin > kLfeLimiterCeiling) {
            hold_left_ = hold_samples_;  // still within 1 dB of the ceiling
        } else if (hold_left_ > 0) {
            --hold_left_;
        } else if (gain_ < 1.0) {
            gain_ = 1.0 - (1.0 - gain_) * release_;
            if (1.0 - gain_ < 1e-9) gain_ = 1.0;
        }
        if (gain_ != 1.0) lfe[p] *= gain_;
    }
}

}  // namespace tq::dts
