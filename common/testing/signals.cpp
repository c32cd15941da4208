/*
 * Builds deterministic test signals and measures them. Generators draw from a TestRandom seeded
 * per call, so a seed always gives the same samples. Tones use det_math's sin and cos. The SNR and
 * RMS measures clamp their spans to the data and report ±300 dB instead of infinities. The tone
 * fit returns zeros when it cannot be solved.
 */
#include "testing/signals.h"

#include <algorithm>
#include <cmath>

#include "numeric/det_math.h"

namespace tq::testing {

std::uint64_t TestRandom::next_u64() {
    // These shifts are the xorshift step. It keeps a nonzero state nonzero, which is why the
    // constructor replaces a zero seed. The final multiply scrambles only the output, not the
    // state.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
}

double TestRandom::next_uniform() {
    // Keeps the top 53 bits, an integer in [0, 2^53). Multiplying by 2 / 2^53 maps it to [0, 2),
    // and subtracting 1 maps it to [-1, 1).
    return static_cast<double>(next_u64() >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

std::vector<double> sine(double frequency, double sample_rate, std::size_t frames, double amplitude, double phase) {
    std::vector<double> out(frames);
    const double w = 2.0 * tq::dm::kPi * frequency / sample_rate;
    for (std::size_t n = 0; n < frames; ++n) out[n] = amplitude * tq::dm::sin(w * static_cast<double>(n) + phase);
    return out;
}

std::vector<double> sine_chord(const std::vector<double>& frequencies, double sample_rate, std::size_t frames,
                               double amplitude) {
    std::vector<double> out(frames, 0.0);
    for (const double f : frequencies) {
        const std::vector<double> tone = sine(f, sample_rate, frames, amplitude);
        for (std::size_t n = 0; n < frames; ++n) out[n] += tone[n];
    }
    return out;
}

std::vector<double> white_noise(std::size_t frames, double amplitude, std::uint64_t seed) {
    TestRandom rng(seed);
    std::vector<double> out(frames);
    for (auto& v : out) v = amplitude * rng.next_uniform();
    return out;
}

std::vector<double> pink_noise(std::size_t frames, double peak, std::uint64_t seed) {
    // Paul Kellet's economy pinking filter on uniform white noise.
    TestRandom rng(seed);
    std::vector<double> out(frames);
    double b0 = 0, b1 = 0, b2 = 0;
    double max_abs = 0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double w = rng.next_uniform();
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        out[n] = b0 + b1 + b2 + w * 0.1848;
        max_abs = std::max(max_abs, std::fabs(out[n]));
    }
    // Rescales so the largest magnitude equals peak. With no frames, max_abs stays 0 and nothing
    // is scaled.
    if (max_abs > 0) {
        const double g = peak / max_abs;
        for (auto& v : out) v *= g;
    }
    return out;
}

std::vector<double> interleave(const std::vector<std::vector<double>>& channels) {
    if (channels.empty()) return {};
    const std::size_t frames = channels[0].size();
    std::vector<double> out(frames * channels.size());
    for (std::size_t n = 0; n < frames; ++n)
        for (std::size_t c = 0; c < channels.size(); ++c) out[n * channels.size() + c] = channels[c][n];
    return out;
}

std::vector<std::vector<double>> deinterleave(const std::vector<double>& interleaved, int channels) {
    std::vector<std::vector<double>> out(static_cast<std::size_t>(channels));
    // Integer division drops a trailing partial frame: 7 samples over 2 channels give 3 frames,
    // and the seventh sample is ignored.
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    for (auto& ch : out) ch.resize(frames);
    for (std::size_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(c)][n] = interleaved[n * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
    return out;
}

double snr_db(const std::vector<double>& reference, const std::vector<double>& test, std::size_t delay, std::size_t skip) {
    double signal = 0, noise = 0;
    // end counts the reference samples that have a delayed partner. For example, reference 1000
    // samples, test 1010, delay 10 give end 1000; skip 5 then compares n = 5..994. A test no
    // longer than delay gives end 0.
    const std::size_t end = std::min(reference.size(), test.size() > delay ? test.size() - delay : 0);
    for (std::size_t n = skip; n + skip < end; ++n) {
        const double r = reference[n];
        const double e = test[n + delay] - r;
        signal += r * r;
        noise += e * e;
    }
    // Zero noise is tested first, so an empty span or an exact match reports +300 even when the
    // reference is silent.
    if (noise == 0) return 300.0;
    if (signal == 0) return -300.0;
    return 10.0 * std::log10(signal / noise);
}

double rms_dbfs(const std::vector<double>& signal, std::size_t begin, std::size_t end) {
    end = std::min(end, signal.size());
    if (begin >= end) return -300.0;
    double sum = 0;
    for (std::size_t n = begin; n < end; ++n) sum += signal[n] * signal[n];
    // A constant 0.5 signal gives 20 log10(0.5), about -6.02 dBFS.
    const double rms = std::sqrt(sum / static_cast<double>(end - begin));
    return rms > 0 ? 20.0 * std::log10(rms) : -300.0;
}

namespace {

// fit_tone over x[stride * n] for n in [begin, end).
ToneFit fit_tone_strided(const double* x, std::size_t stride, std::size_t begin, std::size_t end, double hz,
                         double rate) {
    const double w = 2.0 * tq::dm::kPi * hz / rate;
    // These are sums for the 2x2 normal equations. cs is generally nonzero over a span that is not
    // whole cycles, so the two parts are solved jointly rather than projected separately. n is the
    // absolute index, so phase is measured from sample 0, not from begin.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (std::size_t n = begin; n < end; ++n) {
        const double c = tq::dm::cos(w * static_cast<double>(n));
        const double s = tq::dm::sin(w * static_cast<double>(n));
        const double v = x[n * stride];
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += v * c;
        xs += v * s;
    }
    ToneFit fit;
    // Uses Cramer's rule. det is zero when cosine and sine cannot be separated, for example on an
    // empty span, and the fit then stays all zeros.
    const double det = cc * ss - cs * cs;
    if (det == 0.0) return fit;
    fit.cos_part = (xc * ss - xs * cs) / det;
    fit.sin_part = (xs * cc - xc * cs) / det;
    fit.amplitude = std::hypot(fit.cos_part, fit.sin_part);
    return fit;
}

}  // namespace

ToneFit fit_tone(const std::vector<double>& signal, std::size_t begin, std::size_t end, double hz, double rate) {
    end = std::min(end, signal.size());
    return fit_tone_strided(signal.data(), 1, std::min(begin, end), end, hz, rate);
}

double tone_amplitude(const std::vector<double>& interleaved, int channels, int channel, double hz, double rate,
                      std::size_t begin, std::size_t end) {
    const auto stride = static_cast<std::size_t>(channels);
    end = std::min(end, interleaved.size() / stride);
    // Offsetting by channel and striding by channels walks one channel's samples. n stays the
    // frame index, so phases match a planar fit over the same frames.
    return fit_tone_strided(interleaved.data() + channel, stride, std::min(begin, end), end, hz, rate).amplitude;
}

}  // namespace tq::testing
