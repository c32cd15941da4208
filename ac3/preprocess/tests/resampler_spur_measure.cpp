#include "ac3/preprocess/tests/resampler_spur_measure.h"

#include <algorithm>
#include <cmath>

#include "numeric/det_math.h"
#include "testing/signals.h"
#include "testing/spectrum.h"

namespace tq::ac3::testing {
namespace {

constexpr std::size_t kSegment = 8192;
constexpr std::size_t kSpurHalfWidth = 3;  // a Hann window's main lobe is +-2 bins

struct SplitTone {
    double amplitude = 0.0;
    std::vector<double> tone;  // the fitted sine over the span
    std::vector<double> rest;  // the span less the fitted sine
};

SplitTone split_tone(const std::vector<double>& signal, std::size_t begin, std::size_t frames, double rate,
                     double tone_hz) {
    const std::size_t end = std::min(signal.size(), begin + frames);
    begin = std::min(begin, end);
    const tq::testing::ToneFit fit = tq::testing::fit_tone(signal, begin, end, tone_hz, rate);
    const std::vector<double> s = tq::testing::sine(tone_hz, rate, end, 1.0);
    const std::vector<double> c = tq::testing::sine(tone_hz, rate, end, 1.0, tq::dm::kPi / 2.0);
    SplitTone split;
    split.amplitude = fit.amplitude;
    for (std::size_t i = begin; i < end; ++i) {
        split.tone.push_back(fit.cos_part * c[i] + fit.sin_part * s[i]);
        split.rest.push_back(signal[i] - split.tone.back());
    }
    return split;
}

}  // namespace

ToneResidual tone_residual(const std::vector<double>& signal, std::size_t begin, std::size_t frames, double rate,
                           double tone_hz) {
    const SplitTone fit = split_tone(signal, begin, frames, rate, tone_hz);
    const std::vector<double> tone_power = tq::testing::welch_power(fit.tone, 0, fit.tone.size(), kSegment);
    const std::vector<double> rest_power = tq::testing::welch_power(fit.rest, 0, fit.rest.size(), kSegment);
    double total = 0;
    for (double p : tone_power) total += p;

    ToneResidual out;
    out.amplitude = fit.amplitude;
    out.bin_hz = rate / static_cast<double>(kSegment);
    out.level_db.assign(rest_power.size(), -300.0);
    for (std::size_t k = 0; k < rest_power.size(); ++k) {
        double sum = 0;
        for (std::size_t j = k >= kSpurHalfWidth ? k - kSpurHalfWidth : 0;
             j <= k + kSpurHalfWidth && j < rest_power.size(); ++j)
            sum += rest_power[j];
        if (total > 0 && sum > 0) out.level_db[k] = std::max(-300.0, 10.0 * std::log10(sum / total));
    }
    return out;
}

Spur strongest_spur(const ToneResidual& residual, double low_hz, double high_hz) {
    Spur spur;
    for (std::size_t k = 0; k < residual.level_db.size(); ++k) {
        const double hz = static_cast<double>(k) * residual.bin_hz;
        if (hz < low_hz || hz > high_hz) continue;
        if (residual.level_db[k] > spur.db) spur = {residual.level_db[k], hz};
    }
    return spur;
}

}  // namespace tq::ac3::testing
