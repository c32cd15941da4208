// Test support for the rate converters' tone tests: the level of a tone in
// a signal and the spectrum of what is left once that tone is taken out,
// where aliases and images of the tone show as spurs.
#pragma once

#include <cstddef>
#include <vector>

namespace tq::ac3::testing {

struct ToneResidual {
    double amplitude = 0.0;        // of the fitted tone
    double bin_hz = 0.0;           // spacing of level_db
    std::vector<double> level_db;  // residual power around each bin (7 bins), dB relative to the tone's power
};

// Takes the best-fitting sine at `tone_hz` out of signal[begin, begin +
// frames) and returns the Welch spectrum of the rest (Hann windows of 8192
// samples, half overlap) relative to the tone. `frames` should be a
// multiple of 4096 and at least 8192 so that no window is cut short.
ToneResidual tone_residual(const std::vector<double>& signal, std::size_t begin, std::size_t frames, double rate,
                           double tone_hz);

struct Spur {
    double db = -300.0;  // relative to the tone
    double hz = 0.0;
};

// The strongest residual component with its centre in [low_hz, high_hz].
Spur strongest_spur(const ToneResidual& residual, double low_hz, double high_hz);

}  // namespace tq::ac3::testing
