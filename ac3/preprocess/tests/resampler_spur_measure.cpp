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

struct ToneFit {
    double amplitude = 0.0;
    std::vector<double> tone;  // the fitted sine over the span
    std::vector<double> rest;  // the span less the fitted sine
};

ToneFit fit_tone(const std::vector<double>& signal, std::size_t begin, std::size_t frames, double rate,
                 double tone_hz) {
    const std::size_t end = std::min(signal.size(), begin + frames);
    begin = std::min(begin, end);
    const std::vector<double> s = tq::testing::sine(tone_hz, rate, end, 1.0);
    const std::vector<double> c = tq::testing::sine(tone_hz, rate, end, 1.0, tq::dm::kPi / 2.0);
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (std::size_t i = begin; i < end; ++i) {
        cc += c[i] * c[i];
        ss += s[i] * s[i];
        cs += c[i] * s[i];
        xc += signal[i] * c[i];
        xs += signal[i] * s[i];
    }
    const double det = cc * ss - cs * cs;
    const double a = det != 0 ? (xc * ss - xs * cs) / det : 0.0;
    const double b = det != 0 ? (xs * cc - xc * cs) / det : 0.0;
    ToneFit fit;
    fit.amplitude = std::sqrt(a * a + b * b);
    for (std::size_t i = begin; i < end; ++i) {
        fit.tone.push_back(a * c[i] + b * s[i]);
        fit.rest.push_back(signal[i] - fit.tone.back());
    }
    return fit;
}

}  // namespace

double tone_amplitude(const std::vector<double>& signal, std::size_t begin, std::size_t frames, double rate,
                      double tone_hz) {
    return fit_tone(signal, begin, frames, rate, tone_hz).amplitude;
}

ToneResidual tone_residual(const std::vector<double>& signal, std::size_t begin, std::size_t frames, double rate,
                           double tone_hz) {
    const ToneFit fit = fit_tone(signal, begin, frames, rate, tone_hz);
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
