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

// Amplitude of the `hz` component of channel `channel` of interleaved audio,
// over frames [begin, end) (a single-bin correlation; the phase does not matter).
double tone_amplitude(const std::vector<double>& interleaved, int channels, int channel, double hz, double rate,
                      std::size_t begin, std::size_t end);

}  // namespace tq::testing
