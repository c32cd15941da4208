#include "testing/bass_sum.h"

#include <cmath>

#include "testing/signals.h"

namespace tq::testing {

std::vector<double> bass_managed_sum_levels_db(const std::vector<double>& interleaved, double lfe_gain,
                                               const std::vector<double>& tones_hz, double amplitude, double rate,
                                               std::size_t begin, std::size_t end) {
    constexpr int kChannels = 6;
    constexpr int kLfe = 3;
    const std::size_t frames = interleaved.size() / kChannels;
    std::vector<double> sum(frames, 0.0);
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < kChannels; ++c) {
            const double x = interleaved[i * kChannels + c];
            sum[i] += c == kLfe ? x / lfe_gain : x;
        }
    }
    std::vector<double> levels;
    for (const double hz : tones_hz)
        levels.push_back(20.0 * std::log10(fit_tone(sum, begin, end, hz, rate).amplitude / amplitude));
    return levels;
}

}  // namespace tq::testing
