// Deterministic test signals (the same samples on every processor).
#pragma once

#include <cstdint>
#include <vector>

namespace tq::testing {

// A small, fixed pseudo-random generator (xorshift64*), so signals repeat exactly.
class TestRandom {
public:
    explicit TestRandom(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next_u64();
    double next_uniform();  // in [-1, 1)

private:
    std::uint64_t state_;
};

// amplitude x sin(2 pi f n / rate + phase), n = 0..frames-1.
std::vector<double> sine(double frequency, double sample_rate, std::size_t frames, double amplitude,
                         double phase = 0.0);

// The sum of sines at each of `frequencies` (phase 0), each at `amplitude`.
std::vector<double> sine_chord(const std::vector<double>& frequencies, double sample_rate, std::size_t frames,
                               double amplitude);

std::vector<double> white_noise(std::size_t frames, double amplitude, std::uint64_t seed);

// Pink (1/f) noise from white noise through a fixed IIR, scaled to the given peak.
std::vector<double> pink_noise(std::size_t frames, double peak, std::uint64_t seed);

// Interleaves equally long channels into one vector.
std::vector<double> interleave(const std::vector<std::vector<double>>& channels);
std::vector<std::vector<double>> deinterleave(const std::vector<double>& interleaved, int channels);

// Signal-to-noise ratio in dB of `test` against `reference`, `test` shifted
// back by `delay` samples; `skip` samples at both ends are left out.
double snr_db(const std::vector<double>& reference, const std::vector<double>& test, std::size_t delay,
              std::size_t skip = 0);

// RMS level in dBFS over [begin, end).
double rms_dbfs(const std::vector<double>& signal, std::size_t begin, std::size_t end);

// The sine at `hz` (any phase) that best fits samples [begin, end) by least
// squares: x[n] ~ cos_part cos(w n) + sin_part sin(w n), w = 2 pi hz / rate,
// n the sample's index. Exact for any span, whole cycles or not.
struct ToneFit {
    double cos_part = 0.0;
    double sin_part = 0.0;
    double amplitude = 0.0;  // hypot(cos_part, sin_part)
};
ToneFit fit_tone(const std::vector<double>& signal, std::size_t begin, std::size_t end, double hz, double rate);

// Amplitude of the best-fitting sine at `hz` (fit_tone) in channel `channel`
// of interleaved audio, over frames [begin, end).
double tone_amplitude(const std::vector<double>& interleaved, int channels, int channel, double hz, double rate,
                      std::size_t begin, std::size_t end);

}  // namespace tq::testing
