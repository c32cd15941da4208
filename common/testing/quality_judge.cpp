/*
 * Measures how closely a decoded channel follows its input. judge_channel shifts the decoded
 * channel by options.delay and drops options.skip samples at each end. From what remains it
 * computes an overall SNR, low-passed to the audible limit when one is set, per-band SNRs and band
 * shares from Welch power spectra, and SNRs over half-overlapping windows, keeping the worst loud
 * window. judge_channels does this channel by channel, and describe_quality formats one result as
 * a line of text.
 */
#include "testing/quality_judge.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "numeric/det_math.h"
#include "testing/spectrum.h"

namespace tq::testing {

namespace {

// Every ratio_db result is clamped to this, so silence in either operand still gives a finite
// number.
constexpr double kCapDb = 300.0;
// The Welch segment length: bins lie sample_rate/8192 apart, about 5.86 Hz at 48 kHz.
constexpr std::size_t kSpectrumSegment = 8192;

constexpr std::size_t kLowPassTaps = 255;

// The signal through a linear-phase low-pass whose pass band ends at
// `limit_hz` (a Blackman-windowed sinc of kLowPassTaps taps centred half a
// kilohertz above the limit, stop band 74 dB down about a kilohertz above
// it), computed as one FFT product, zero-padded so nothing wraps around. Only
// the first and last 127 samples see the signal's ends.
std::vector<double> band_limited(const std::vector<double>& signal, double sample_rate, double limit_hz) {
    const std::size_t half = kLowPassTaps / 2;
    std::size_t size = 1;
    while (size < signal.size() + kLowPassTaps) size <<= 1;
    const double cutoff = (limit_hz + 500.0) / sample_rate;  // cycles a sample
    std::vector<std::complex<double>> kernel(size), spectrum(size);
    double sum = 0.0;
    std::vector<double> taps(kLowPassTaps);
    for (std::size_t k = 0; k < kLowPassTaps; ++k) {
        const double x = static_cast<double>(k) - static_cast<double>(half);
        // An ideal low-pass at `cutoff` cycles a sample: 2·cutoff at the centre and
        // sin(2π·cutoff·x)/(πx) elsewhere.
        const double sinc = x == 0.0 ? 2.0 * cutoff : tq::dm::sin(2.0 * tq::dm::kPi * cutoff * x) / (tq::dm::kPi * x);
        const double phase = 2.0 * tq::dm::kPi * static_cast<double>(k) / static_cast<double>(kLowPassTaps - 1);
        taps[k] = sinc * (0.42 - 0.5 * tq::dm::cos(phase) + 0.08 * tq::dm::cos(2.0 * phase));
        sum += taps[k];
    }
    // The taps are normalised to sum 1 (unit gain at DC) and placed circularly with the centre tap
    // at index 0, so output n is centred on input n and needs no delay correction.
    for (std::size_t k = 0; k < kLowPassTaps; ++k) kernel[(k + size - half) % size] = taps[k] / sum;
    for (std::size_t n = 0; n < signal.size(); ++n) spectrum[n] = signal[n];
    fft_in_place(kernel);
    fft_in_place(spectrum);
    // The inverse through the forward transform of the conjugate.
    for (std::size_t k = 0; k < size; ++k) spectrum[k] = std::conj(spectrum[k] * kernel[k]);
    fft_in_place(spectrum);
    std::vector<double> out(signal.size());
    for (std::size_t n = 0; n < out.size(); ++n) out[n] = spectrum[n].real() / static_cast<double>(size);
    return out;
}

double ratio_db(double signal, double noise) {
    if (noise <= 0.0) return signal > 0.0 ? kCapDb : 0.0;
    if (signal <= 0.0) return -kCapDb;
    return std::clamp(10.0 * std::log10(signal / noise), -kCapDb, kCapDb);
}

}  // namespace

ChannelQuality judge_channel(const std::vector<double>& input, const std::vector<double>& decoded,
                             double sample_rate, const QualityOptions& options) {
    ChannelQuality q;
    // begin and end drop options.skip samples at each end, so 48000 samples with skip 1024 give
    // [1024, 46976); an input no longer than twice skip gives an empty span.
    const std::size_t begin = std::min(options.skip, input.size());
    const std::size_t end = input.size() > begin + options.skip ? input.size() - options.skip : begin;
    const std::size_t length = end - begin;

    // Reference and error over the compared span, starting at index 0, and
    // the same limited to the audible band (filtered over the whole signal, so
    // the span's ends are not cut edges).
    std::vector<double> whole_error(input.size());
    for (std::size_t n = 0; n < input.size(); ++n) {
        // decoded is read options.delay samples later; once it has run out its sample counts as 0,
        // so the error there is minus the input.
        const std::size_t d = n + options.delay;
        whole_error[n] = (d < decoded.size() ? decoded[d] : 0.0) - input[n];
    }
    const auto span = [&](const std::vector<double>& v) {
        return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(begin),
                                   v.begin() + static_cast<std::ptrdiff_t>(end));
    };
    const std::vector<double> reference = span(input);
    const std::vector<double> error = span(whole_error);
    // Filters only when the limit lies strictly between 0 and Nyquist and the span is not empty;
    // otherwise the heard signals are the plain ones.
    const bool limited = options.audible_limit_hz > 0.0 && options.audible_limit_hz < sample_rate / 2 && length > 0;
    const std::vector<double> heard_reference = limited ? span(band_limited(input, sample_rate, options.audible_limit_hz)) : reference;
    const std::vector<double> heard_error = limited ? span(band_limited(whole_error, sample_rate, options.audible_limit_hz)) : error;
    double signal_energy = 0.0, error_energy = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        signal_energy += heard_reference[n] * heard_reference[n];
        error_energy += heard_error[n] * heard_error[n];
        // error_peak is the largest absolute band-limited error within the span.
        q.error_peak = std::max(q.error_peak, std::fabs(heard_error[n]));
    }
    q.snr_db = ratio_db(signal_energy, error_energy);

    // The band figures use the unfiltered span, not the band-limited one.
    const std::vector<double> input_power = welch_power(reference, 0, length, kSpectrumSegment);
    const std::vector<double> error_power = welch_power(error, 0, length, kSpectrumSegment);
    double input_total = 0.0;
    for (double p : input_power) input_total += p;
    for (std::size_t b = 0; b < kQualityBandCount; ++b) {
        double in_band = 0.0, err_band = 0.0;
        for (std::size_t k = 0; k < input_power.size(); ++k) {
            const double hz = static_cast<double>(k) * sample_rate / static_cast<double>(kSpectrumSegment);
            // Bands are half-open, so a bin exactly at high_hz belongs to the next band.
            if (hz < kQualityBands[b].low_hz || hz >= kQualityBands[b].high_hz) continue;
            in_band += input_power[k];
            err_band += error_power[k];
        }
        q.band_snr_db[b] = ratio_db(in_band, err_band);
        // The band's share of the whole input power in dB, which is never above 0.
        q.band_share_db[b] = ratio_db(in_band, input_total);
    }

    // window_ms converted to samples, at least 2: 10 ms at 48 kHz gives 480 samples with a hop of
    // 240.
    const auto window = std::max<std::size_t>(2, static_cast<std::size_t>(std::lround(options.window_ms * 1e-3 * sample_rate)));
    const std::size_t hop = window / 2;
    // silence_dbfs is read as mean power per sample, times the window: −60 dBFS over 480 samples
    // gives 4.8e-4. Quieter windows are left out of window_snr_db and of the worst window.
    const double silence = std::pow(10.0, options.silence_dbfs / 10.0) * static_cast<double>(window);
    // A trailing partial window is not measured.
    for (std::size_t start = 0; start + window <= length; start += hop) {
        double s = 0.0, e = 0.0;
        for (std::size_t n = start; n < start + window; ++n) {
            s += heard_reference[n] * heard_reference[n];
            e += heard_error[n] * heard_error[n];
        }
        if (s < silence) continue;
        const double snr = ratio_db(s, e);
        q.window_snr_db.push_back(snr);
        if (snr < q.worst_window_snr_db) {
            q.worst_window_snr_db = snr;
            // The time counts from the start of the input, with the skipped samples included.
            q.worst_window_seconds = static_cast<double>(begin + start) / sample_rate;
        }
    }
    return q;
}

std::vector<ChannelQuality> judge_channels(const std::vector<std::vector<double>>& input,
                                           const std::vector<std::vector<double>>& decoded, double sample_rate,
                                           const QualityOptions& options) {
    std::vector<ChannelQuality> out;
    static const std::vector<double> kEmpty;
    for (std::size_t c = 0; c < input.size(); ++c)
        out.push_back(judge_channel(input[c], c < decoded.size() ? decoded[c] : kEmpty, sample_rate, options));
    return out;
}

std::string describe_quality(const ChannelQuality& q) {
    char line[400];
    // used adds up each snprintf's length, so the next piece continues where the last one stopped.
    int used = std::snprintf(line, sizeof line, "SNR %.1f dB; bands", q.snr_db);
    for (std::size_t b = 0; b < kQualityBandCount; ++b)
        used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " %g-%g kHz %.1f",
                              kQualityBands[b].low_hz / 1000, kQualityBands[b].high_hz / 1000, q.band_snr_db[b]);
    std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used),
                  "; worst window %.1f dB at %.3f s; error peak %.4f", q.worst_window_snr_db,
                  q.worst_window_seconds, q.error_peak);
    return line;
}

}  // namespace tq::testing
