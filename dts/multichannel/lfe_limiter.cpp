#include "dts/multichannel/lfe_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

// The largest g in 0..1 for which |x + g d| <= ceiling, given |x| <= ceiling:
// 1 when x + d fits, else where x + g d meets the ceiling on the side of x + d.
double lift_need(double x, double d, double ceiling) {
    const double lifted = x + d;
    if (std::fabs(lifted) <= ceiling) return 1.0;
    const double edge = lifted > 0.0 ? ceiling : -ceiling;
    return std::clamp((edge - x) / d, 0.0, 1.0);
}

// The largest gain in 0..1 for which |v| * gain <= ceiling.
double whole_need(double v, double ceiling) {
    const double magnitude = std::fabs(v);
    return magnitude > ceiling ? ceiling / magnitude : 1.0;
}

}  // namespace

LfeLimiter::LfeLimiter(std::uint32_t sample_rate) {
    const double coded_rate = static_cast<double>(sample_rate) / kLfeDecimation;
    hold_samples_ = static_cast<std::uint32_t>(std::ceil(kHoldSeconds * coded_rate));
    release_ = tq::dm::exp(-1.0 / (kReleaseSeconds * coded_rate));
}

void LfeLimiter::follow(Envelope& e, double need, double near) const {
    if (need < e.gain) {
        e.gain = need;
        e.hold_left = hold_samples_;
    } else if (e.gain < 1.0 && near < e.gain) {
        e.hold_left = hold_samples_;  // still within 1 dB of needing it
    } else if (e.hold_left > 0) {
        --e.hold_left;
    } else if (e.gain < 1.0) {
        e.gain = 1.0 - (1.0 - e.gain) * release_;
        if (1.0 - e.gain < 1e-9) e.gain = 1.0;
    }
}

void LfeLimiter::process_frame(const double* plain, double* lfe) {
    constexpr double kNearCeiling = kLfeLimiterCeiling / kHoldMargin;
    for (std::size_t p = 0; p < kQmfFrameSamples; p += kLfeDecimation) {
        const double x = plain[p];
        const double lift = lfe[p] - x;
        // The lift gives way first; only a plain sample past the ceiling
        // leaves it none to give.
        const bool x_fits = std::fabs(x) <= kLfeLimiterCeiling;
        follow(lift_, x_fits ? lift_need(x, lift, kLfeLimiterCeiling) : 0.0,
               x_fits && std::fabs(x) <= kNearCeiling ? lift_need(x, lift, kNearCeiling) : 0.0);
        double v = lfe[p];
        if (lift_.gain != 1.0) v = x + lift_.gain * lift;
        follow(whole_, whole_need(v, kLfeLimiterCeiling), whole_need(v, kNearCeiling));
        if (whole_.gain != 1.0) v *= whole_.gain;
        lfe[p] = v;
    }
}

}  // namespace tq::dts
