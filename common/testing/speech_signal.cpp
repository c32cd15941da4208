#include "testing/speech_signal.h"

#include <algorithm>
#include <cmath>

#include "testing/signals.h"

namespace tq::testing {

namespace {

constexpr double kPi = 3.141592653589793;

// A two-pole section y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A resonator at `hz` with bandwidth `bw_hz`, unity gain at its peak.
Biquad resonator(double hz, double bw_hz, double rate) {
    const double r = std::exp(-kPi * bw_hz / rate);
    Biquad f;
    f.a1 = -2.0 * r * std::cos(2.0 * kPi * hz / rate);
    f.a2 = r * r;
    f.b0 = 1.0 - r;
    f.b2 = -(1.0 - r);
    return f;
}

// One section of a Butterworth low-pass or high-pass (bilinear transform)
// with quality q.
Biquad butterworth(double hz, double q, double rate, bool high) {
    const double w = 2.0 * kPi * hz / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double c = std::cos(w);
    Biquad f;
    f.b0 = (high ? 1.0 + c : 1.0 - c) / 2.0 / a0;
    f.b1 = (high ? -(1.0 + c) : 1.0 - c) / a0;
    f.b2 = f.b0;
    f.a1 = -2.0 * c / a0;
    f.a2 = (1.0 - alpha) / a0;
    return f;
}

// Vowel formants (F1, F2, F3 in Hz), one a syllable in turn.
constexpr double kVowels[5][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {570, 840, 2410},
                                  {440, 1020, 2240}};

// The generator of both signals; `sibilants` selects the sentence's onsets.
std::vector<double> speech(double sample_rate, std::size_t frames, double peak, std::uint64_t seed, bool sibilants) {
    TestRandom random(seed);
    std::vector<double> voiced_part(frames, 0.0);
    std::vector<double> noise_part(frames, 0.0);
    const double syllable = 0.26;         // seconds from one syllable to the next
    const double plosive = 0.004;         // each opens with a plosive
    const double voiced = 0.15;           // then a vowel
    // Every second one ends in a fricative over the vowel's tail (a
    // sibilant comes in earlier and sharper, over the loud vowel).
    const double fricative_start = sibilants ? 0.06 : 0.11;
    const double fricative = 0.06;
    const double fricative_edge = sibilants ? 0.0005 : 0.003;
    const double stop_at = 0.08;  // the other ones' mid-word stop (sibilants only)
    const double stop = 0.003;
    Biquad f1, f2, f3;
    Biquad hiss_low = butterworth(sibilants ? 5000.0 : 3500.0, 0.7071, sample_rate, true);
    Biquad hiss_high = butterworth(sibilants ? 11000.0 : 9000.0, 0.7071, sample_rate, false);
    Biquad stop_a = butterworth(4000.0, 0.5412, sample_rate, true);
    Biquad stop_b = butterworth(4000.0, 1.3066, sample_rate, true);
    Biquad burst_a = butterworth(8000.0, 0.5412, sample_rate, false);
    Biquad burst_b = butterworth(8000.0, 1.3066, sample_rate, false);
    double phase = 0.0;
    double glottal = 0.0;  // the decaying glottal pulse
    int current = -1;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / sample_rate;
        const int index = static_cast<int>(t / syllable);
        const double at = t - index * syllable;
        if (index != current) {
            current = index;
            const double* v = kVowels[index % 5];
            f1 = resonator(v[0], 80.0, sample_rate);
            f2 = resonator(v[1], 110.0, sample_rate);
            f3 = resonator(v[2], 160.0, sample_rate);
        }
        // Pitch glides from 140 Hz down to 105 Hz over each syllable.
        const double f0 = 140.0 - 35.0 * at / syllable;
        phase += f0 / sample_rate;
        if (phase >= 1.0) {
            phase -= 1.0;
            glottal += 1.0;
        }
        glottal *= 0.93;
        // The vowel: a sharp voiced onset (1 ms attack) after the plosive,
        // then a slow decay.
        const double vowel_at = at - plosive;
        double env = 0.0;
        if (vowel_at >= 0.0 && vowel_at < voiced) env = std::min(1.0, vowel_at / 0.001) * std::exp(-vowel_at / 0.1);
        const double source = glottal * env;
        voiced_part[n] = 1.0 * f1.run(source) + 0.6 * f2.run(source) + 0.25 * f3.run(source);
        const double white = random.next_uniform();
        // The plosive: a decaying burst low-passed at 8 kHz.
        const double click = at < plosive ? white * std::exp(-at / 0.0015) : 0.0;
        // The fricative: noise in about 3.5-9 kHz (5-11 kHz for a sibilant)
        // with 3 ms edges (half a millisecond).
        const double fric_at = at - fricative_start;
        double hiss = 0.0;
        if (index % 2 == 1 && fric_at >= 0.0 && fric_at < fricative) {
            hiss = 0.12 * std::min({1.0, fric_at / fricative_edge, (fricative - fric_at) / fricative_edge});
        }
        noise_part[n] = 0.3 * burst_b.run(burst_a.run(click)) + hiss * hiss_high.run(hiss_low.run(white));
        if (sibilants) {
            const double stop_at_n = at - stop_at;
            const double burst = index % 2 == 0 && stop_at_n >= 0.0 && stop_at_n < stop
                                     ? white * std::exp(-stop_at_n / 0.0008)
                                     : 0.0;
            noise_part[n] += 0.15 * stop_b.run(stop_a.run(burst));
        }
    }
    // The vowels through an eighth-order low-pass at 3.4 kHz (two passes of
    // two sections): above about 5 kHz only the plosives and fricatives hold
    // anything.
    for (int pass = 0; pass < 2; ++pass) {
        Biquad a = butterworth(3400.0, 0.5412, sample_rate, false);
        Biquad b = butterworth(3400.0, 1.3066, sample_rate, false);
        for (double& x : voiced_part) x = b.run(a.run(x));
    }
    std::vector<double> out(frames);
    double largest = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        out[n] = voiced_part[n] + noise_part[n];
        largest = std::max(largest, std::fabs(out[n]));
    }
    if (largest > 0.0) {
        for (double& x : out) x *= peak / largest;
    }
    return out;
}

}  // namespace

std::vector<double> speech_like(double sample_rate, std::size_t frames, double peak, std::uint64_t seed) {
    return speech(sample_rate, frames, peak, seed, false);
}

std::vector<double> sibilant_speech(double sample_rate, std::size_t frames, double peak, std::uint64_t seed) {
    return speech(sample_rate, frames, peak, seed, true);
}

std::vector<double> interpolate_to_48k(const std::vector<double>& x, double rate) {
    const double step = rate / 48000.0;
    const double cutoff = 0.45;  // of the input rate
    const int half = 32;
    std::vector<double> out(static_cast<std::size_t>(static_cast<double>(x.size()) / step));
    for (std::size_t n = 0; n < out.size(); ++n) {
        const double t = static_cast<double>(n) * step;
        const long centre = static_cast<long>(std::floor(t));
        double acc = 0.0;
        for (long j = centre - half + 1; j <= centre + half; ++j) {
            if (j < 0 || j >= static_cast<long>(x.size())) continue;
            const double d = t - static_cast<double>(j);
            const double sinc = d == 0.0 ? 2.0 * cutoff : std::sin(2.0 * kPi * cutoff * d) / (kPi * d);
            const double window = 0.5 + 0.5 * std::cos(kPi * d / half);
            acc += x[static_cast<std::size_t>(j)] * sinc * window;
        }
        out[n] = acc;
    }
    return out;
}

}  // namespace tq::testing
