/*
 * Test helpers for bass-managed 5.1 output. One sums the six channels back into a single signal
 * and measures each tone's level in it. Others read a run's reported headroom and each channel's
 * peak, and list the options and input rates of the runs, with a text for traces.
 */
#include "testing/bass_sum.h"

#include <algorithm>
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
            // lfe_gain is linear: at -10 dB it is about 0.316, so each LFE sample counts about
            // 3.16 times in the sum.
            sum[i] += c == kLfe ? x / lfe_gain : x;
        }
    }
    std::vector<double> levels;
    for (const double hz : tones_hz)
        levels.push_back(20.0 * std::log10(fit_tone(sum, begin, end, hz, rate).amplitude / amplitude));
    return levels;
}

double reported_bass_headroom_db(const std::string& report) {
    const std::string key = ", bass headroom gain ";
    const std::size_t at = report.find(key);
    if (at == std::string::npos) return 0.0;
    // stod parses from just after the key and stops at the unit, so "-2.87 dB" gives -2.87; it
    // throws when no number follows the key.
    return std::stod(report.substr(at + key.size()));
}

std::vector<double> channel_peaks(const std::vector<double>& interleaved, int channels) {
    std::vector<double> peaks(static_cast<std::size_t>(channels), 0.0);
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        // Sample i belongs to channel i % channels; peaks start at 0, so empty input gives all
        // zeros.
        double& peak = peaks[i % static_cast<std::size_t>(channels)];
        peak = std::max(peak, std::fabs(interleaved[i]));
    }
    return peaks;
}

std::vector<BassManagedRun> bass_managed_runs() {
    std::vector<BassManagedRun> runs;
    const std::vector<std::vector<std::string>> crossovers = {
        {"--bass-management", "--crossover", "40"},
        {"--bass-management", "--crossover", "80"},
        {"--bass-management", "--crossover", "120"},
        {"--thx"},
    };
    for (const auto& crossover : crossovers) {
        for (const double gain_db : {0.0, -10.0}) {
            // The 0 dB run of each crossover lands at an even index (48000 Hz), and its -10 dB run
            // at an odd one (44100 Hz).
            BassManagedRun run{runs.size() % 2 == 0 ? 48000u : 44100u, crossover, gain_db};
            if (gain_db != 0.0) run.options.insert(run.options.end(), {"--lfe-gain", "-10"});
            runs.push_back(run);
        }
    }
    return runs;
}

std::string describe(const BassManagedRun& run) {
    std::string text = std::to_string(run.rate) + " Hz:";
    for (const std::string& option : run.options) text += " " + option;
    return text;
}

}  // namespace tq::testing
