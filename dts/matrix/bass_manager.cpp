/*
 * Bass management for six channels. The constructor validates the rate, crossover frequency and
 * LFE gain, converts the gain from decibels and designs low-pass and high-pass crossover sections.
 * process runs the five main channels through the selected crossover kernel in runs of up to 256
 * samples and writes the gained low part into the LFE channel. Filter state persists in
 * crossover_states_ between calls, so blocks must be fed in stream order; at_rest reports whether
 * every entry of that state is zero.
 */
#include "dts/matrix/bass_manager.h"

#include <algorithm>
#include <stdexcept>

#include "numeric/det_math.h"

namespace tq {

BassManager::BassManager(BassManagerConfig config)
    : config_(config), crossover_kernel_(select_crossover_kernel()) {
    if (config.sample_rate != 44100 && config.sample_rate != 48000)
        throw std::invalid_argument("bass management requires 44.1 or 48 kHz");
    // Written as "inside the range" so that a not-a-number value is refused
    // rather than turning every filter output into not-a-number.
    if (!(config.crossover_hz >= 40.0 && config.crossover_hz <= 120.0))
        throw std::invalid_argument("crossover must be within 40..120 Hz");
    if (!(config.lfe_gain_db >= -12.0 && config.lfe_gain_db <= 6.0))
        throw std::invalid_argument("LFE gain must be within -12..+6 dB");

    // Example: -6 dB gives 10^(-0.3), about 0.501, and +6 dB gives about 1.995.
    lfe_gain_ = tq::dm::pow(10.0, config.lfe_gain_db / 20.0);
    const double rate = static_cast<double>(config.sample_rate);
    crossover_low_ = dsp::design_lr4_lowpass(config.crossover_hz, rate).sections[0];
    crossover_high_ = dsp::design_lr4_highpass(config.crossover_hz, rate).sections[0];
}

bool BassManager::at_rest() const {
    // Every z1 and z2 entry across both j indices, every main channel and both f indices must be
    // exactly zero; any nonzero value means the filters still hold signal.
    for (int j = 0; j < 2; ++j) {
        for (int ch = 0; ch < kCrossoverMains; ++ch) {
            for (int f = 0; f < 2; ++f) {
                if (crossover_states_.z1[j][ch][f] != 0.0 || crossover_states_.z2[j][ch][f] != 0.0) return false;
            }
        }
    }
    return true;
}

void BassManager::process(Channels6& channels) {
    // All six channels must share one length; with n = 0 the loop never runs and the filter state
    // is left untouched.
    const std::size_t n = channels.l.size();
    if (channels.r.size() != n || channels.c.size() != n || channels.ls.size() != n ||
        channels.rs.size() != n || channels.lfe.size() != n)
        throw std::invalid_argument("bass-management channel length mismatch");

    // Runs of samples through the crossovers: highs in place, the low sums
    // aside, then gained into the LFE.
    constexpr std::size_t kRun = 256;
    // The fixed stack buffer is large enough because no run exceeds kRun samples.
    double low_sum[kRun];
    const double gain = lfe_gain_;
    for (std::size_t start = 0; start < n; start += kRun) {
        // Example: n = 600 gives runs of 256, 256 and 88 samples.
        const std::size_t count = std::min(kRun, n - start);
        float* const mains[kCrossoverMains] = {channels.l.data() + start, channels.r.data() + start,
                                               channels.c.data() + start, channels.ls.data() + start,
                                               channels.rs.data() + start};
        crossover_kernel_(crossover_low_, crossover_high_, crossover_states_, mains, count, low_sum);
        float* const lfe = channels.lfe.data() + start;
        // The LFE samples are overwritten rather than added to, so any incoming LFE content is
        // replaced by the gained low sum.
        for (std::size_t i = 0; i < count; ++i) lfe[i] = static_cast<float>(low_sum[i] * gain);
    }
}

}  // namespace tq
