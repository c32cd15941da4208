// Test support for the rate converters' tone tests: the level of a tone in
// a signal and the spectrum of what is left once that tone is taken out,
// where aliases and images of the tone show as spurs; and, for ultrasonic
// input that should leave nothing in the band, the spectrum of the output
// against a tone at the same level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::ac3::testing {

struct ToneResidual {
    double amplitude = 0.0;        // of the fitted tone
    double bin_hz = 0.0;           // spacing of level_db
    std::vector<double> power;     // residual power in each bin, relative to the tone's power
    std::vector<double> level_db;  // residual power around each bin (7 bins), dB relative to the tone's power
};

// Takes the best-fitting sine at `tone_hz` out of signal[begin, begin +
// frames) and returns the Welch spectrum of the rest (Hann windows of 8192
// samples, half overlap) relative to the tone. `frames` should be a
// multiple of 4096 and at least 8192 so that no window is cut short.
ToneResidual tone_residual(const std::vector<double>& signal, std::size_t begin, std::size_t frames, double rate,
                           double tone_hz);

// The Welch spectrum of signal[begin, begin + frames), nothing taken out,
// relative to the tone at `reference_hz` fitted in `reference` over the same
// span (the converter's output for a 1 kHz tone at the input's level, say).
ToneResidual spectrum_against_tone(const std::vector<double>& signal, const std::vector<double>& reference,
                                   std::size_t begin, std::size_t frames, double rate, double reference_hz);

// `frames` (a power of two) of noise with no power below `low_hz`, flat
// above it, at `rms`; the spectrum is cut with one FFT, so the noise repeats
// after `frames`.
std::vector<double> noise_above(double low_hz, double rate, std::size_t frames, double rms, std::uint64_t seed);

struct Spur {
    double db = -300.0;  // relative to the tone
    double hz = 0.0;
};

// The strongest residual component with its centre in [low_hz, high_hz].
Spur strongest_spur(const ToneResidual& residual, double low_hz, double high_hz);

// The residual power summed over the bins centred in [low_hz, high_hz], dB
// relative to the tone.
double band_power_db(const ToneResidual& residual, double low_hz, double high_hz);

// Ultrasonic inputs that a conversion to 48 kHz must not fold into the
// band: tones at -20 dBFS (kUltrasonicToneAmplitude) above the 24 kHz
// Nyquist frequency, and noise above 24 kHz at -30 dBFS RMS (tone_hz 0).
struct UltrasonicInput {
    double tone_hz = 0.0;
    const char* name = "";
};
inline constexpr double kUltrasonicToneAmplitude = 0.1;
inline constexpr double kUltrasonicNoiseLowHz = 24000.0;
inline constexpr UltrasonicInput kUltrasonicInputs[] = {
    {24500.0, "24.5 kHz tone"}, {25000.0, "25 kHz tone"}, {28000.0, "28 kHz tone"}, {30000.0, "30 kHz tone"},
    {35000.0, "35 kHz tone"},   {40000.0, "40 kHz tone"}, {0.0, "noise above 24 kHz"}};

std::vector<double> ultrasonic_signal(const UltrasonicInput& input, double rate, std::size_t frames);

// What the input left in [0, top_hz] of the converted signal's spectrum,
// against a 1 kHz tone at kUltrasonicToneAmplitude (spectrum_against_tone):
// the strongest component for a tone, the summed power for noise, dB.
double ultrasonic_leak_db(const UltrasonicInput& input, const ToneResidual& spectrum, double top_hz);

}  // namespace tq::ac3::testing
