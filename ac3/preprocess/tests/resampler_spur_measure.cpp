/*
 * Splits a decoded signal into the sine fitted at a known frequency and everything else, then
 * turns the remainder into a Welch spectrum scaled by that sine's power, so any bin reads directly
 * as dB relative to the tone. tone_residual fits and removes the tone from the same signal;
 * spectrum_against_tone fits it in a separate reference and leaves the measured signal whole.
 * strongest_spur, band_power_db and ultrasonic_leak_db only read a finished ToneResidual, and
 * noise_above and ultrasonic_signal build the ultrasonic test inputs.
 */
#include "ac3/preprocess/tests/resampler_spur_measure.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "numeric/det_math.h"
#include "testing/signals.h"
#include "testing/spectrum.h"

namespace tq::ac3::testing {
namespace {

constexpr std::size_t kSegment = 8192;
// level_db sums bins k-3 to k+3, so a spur's whole main lobe counts once, whatever its phase
// against the bin grid.
constexpr std::size_t kSpurHalfWidth = 3;  // a Hann window's main lobe is +-2 bins

struct SplitTone {
    double amplitude = 0.0;
    std::vector<double> tone;  // the fitted sine over the span
    std::vector<double> rest;  // the span less the fitted sine
};

SplitTone split_tone(const std::vector<double>& signal, std::size_t begin, std::size_t frames, double rate,
                     double tone_hz) {
    // A span that runs past the signal is cut to its end; a begin past the end gives empty tone
    // and rest.
    const std::size_t end = std::min(signal.size(), begin + frames);
    begin = std::min(begin, end);
    const tq::testing::ToneFit fit = tq::testing::fit_tone(signal, begin, end, tone_hz, rate);
    // Both sines start at sample 0, not at begin, so the fitted phase refers to the signal's own
    // time origin; only samples begin to end are used.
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

double db_of(double power) { return power > 0 ? std::max(-300.0, 10.0 * std::log10(power)) : -300.0; }

// The Welch spectrum of `rest` relative to the power of `tone`.
ToneResidual relative_spectrum(const SplitTone& fit, const std::vector<double>& rest, double rate) {
    // The tone's total Welch power is the sum over all its bins, which takes in the window's
    // spread of the sine.
    const std::vector<double> tone_power = tq::testing::welch_power(fit.tone, 0, fit.tone.size(), kSegment);
    const std::vector<double> rest_power = tq::testing::welch_power(rest, 0, rest.size(), kSegment);
    double total = 0;
    for (double p : tone_power) total += p;

    ToneResidual out;
    out.amplitude = fit.amplitude;
    // With 8192-sample segments at 48 kHz a bin spans about 5.86 Hz.
    out.bin_hz = rate / static_cast<double>(kSegment);
    out.power.assign(rest_power.size(), 0.0);
    out.level_db.assign(rest_power.size(), -300.0);
    // A silent fitted tone leaves every power at 0 and every level at -300 dB rather than dividing
    // by zero.
    if (total <= 0) return out;
    for (std::size_t k = 0; k < rest_power.size(); ++k) out.power[k] = rest_power[k] / total;
    for (std::size_t k = 0; k < rest_power.size(); ++k) {
        double sum = 0;
        // Near either end the 7-bin window is cut to the bins that exist.
        for (std::size_t j = k >= kSpurHalfWidth ? k - kSpurHalfWidth : 0;
             j <= k + kSpurHalfWidth && j < rest_power.size(); ++j)
            sum += out.power[j];
        out.level_db[k] = db_of(sum);
    }
    return out;
}

}  // namespace

ToneResidual tone_residual(const std::vector<double>& signal, std::size_t begin, std::size_t frames, double rate,
                           double tone_hz) {
    const SplitTone fit = split_tone(signal, begin, frames, rate, tone_hz);
    return relative_spectrum(fit, fit.rest, rate);
}

ToneResidual spectrum_against_tone(const std::vector<double>& signal, const std::vector<double>& reference,
                                   std::size_t begin, std::size_t frames, double rate, double reference_hz) {
    const SplitTone fit = split_tone(reference, begin, frames, rate, reference_hz);
    const std::size_t end = std::min(signal.size(), begin + frames);
    const std::vector<double> span(signal.begin() + static_cast<std::ptrdiff_t>(std::min(begin, end)),
                                   signal.begin() + static_cast<std::ptrdiff_t>(end));
    return relative_spectrum(fit, span, rate);
}

std::vector<double> noise_above(double low_hz, double rate, std::size_t frames, double rms, std::uint64_t seed) {
    const std::vector<double> white = tq::testing::white_noise(frames, 1.0, seed);
    // The inverse transform is taken as a forward FFT of the conjugate, so the result's real part
    // is the kept noise scaled by frames; the final RMS scaling removes that factor.
    std::vector<std::complex<double>> spectrum(white.begin(), white.end());
    tq::testing::fft_in_place(spectrum);
    // Bins below low_hz and their mirrors are cleared; the inverse is the
    // forward transform of the conjugate.
    for (std::size_t k = 0; k < frames; ++k) {
        // Example: 32768 frames at 96 kHz with low_hz 24000 clear folded bins below 8192, bin k
        // and bin frames-k alike, so the spectrum stays conjugate-symmetric and the output real.
        const std::size_t folded = std::min(k, frames - k);
        const double hz = static_cast<double>(folded) * rate / static_cast<double>(frames);
        spectrum[k] = hz < low_hz ? 0.0 : std::conj(spectrum[k]);
    }
    tq::testing::fft_in_place(spectrum);
    std::vector<double> out(frames);
    double power = 0;
    for (std::size_t n = 0; n < frames; ++n) {
        out[n] = spectrum[n].real();
        power += out[n] * out[n];
    }
    // If every bin was cleared the power is zero and the output is all zeros.
    const double scale = power > 0 ? rms / std::sqrt(power / static_cast<double>(frames)) : 0.0;
    for (double& x : out) x *= scale;
    return out;
}

Spur strongest_spur(const ToneResidual& residual, double low_hz, double high_hz) {
    Spur spur;
    for (std::size_t k = 0; k < residual.level_db.size(); ++k) {
        const double hz = static_cast<double>(k) * residual.bin_hz;
        if (hz < low_hz || hz > high_hz) continue;
        // Strict comparison keeps the lowest-frequency bin on a tie; with no bin in range the
        // default of -300 dB at 0 Hz is returned.
        if (residual.level_db[k] > spur.db) spur = {residual.level_db[k], hz};
    }
    return spur;
}

double band_power_db(const ToneResidual& residual, double low_hz, double high_hz) {
    double sum = 0;
    for (std::size_t k = 0; k < residual.power.size(); ++k) {
        const double hz = static_cast<double>(k) * residual.bin_hz;
        // Sums the unsmeared per-bin power, so each bin counts once.
        if (hz >= low_hz && hz <= high_hz) sum += residual.power[k];
    }
    return db_of(sum);
}

std::vector<double> ultrasonic_signal(const UltrasonicInput& input, double rate, std::size_t frames) {
    if (input.tone_hz > 0) return tq::testing::sine(input.tone_hz, rate, frames, kUltrasonicToneAmplitude);
    std::size_t size = 1;
    while (size < frames) size <<= 1;
    std::vector<double> noise = noise_above(kUltrasonicNoiseLowHz, rate, size, tq::dm::db_to_amplitude(-30.0), 28);
    noise.resize(frames);
    return noise;
}

double ultrasonic_leak_db(const UltrasonicInput& input, const ToneResidual& spectrum, double top_hz) {
    // A tone is judged by its strongest component, noise by its summed power in the band.
    return input.tone_hz > 0 ? strongest_spur(spectrum, 0, top_hz).db : band_power_db(spectrum, 0, top_hz);
}

}  // namespace tq::ac3::testing
