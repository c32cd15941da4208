#include "dts/matrix/bass_manager.h"

#include <stdexcept>

#include "dts/matrix/lfe_lowpass_table.h"
#include "numeric/det_math.h"

namespace tq {

BassManager::BassManager(BassManagerConfig config) : config_(config) {
    if (config.sample_rate != 44100 && config.sample_rate != 48000)
        throw std::invalid_argument("bass management requires 44.1 or 48 kHz");
    // Written as "inside the range" so that a not-a-number value is refused
    // rather than turning every filter output into not-a-number.
    if (!(config.crossover_hz >= 40.0 && config.crossover_hz <= 120.0))
        throw std::invalid_argument("crossover must be within 40..120 Hz");
    if (!(config.lfe_gain_db >= -12.0 && config.lfe_gain_db <= 6.0))
        throw std::invalid_argument("LFE gain must be within -12..+6 dB");

    lfe_gain_ = tq::dm::pow(10.0, config.lfe_gain_db / 20.0);
    const double rate = static_cast<double>(config.sample_rate);
    for (int ch = 0; ch < kMains; ++ch) {
        lowpass_[ch] = design_lr4_lowpass(config.crossover_hz, rate);
        highpass_[ch] = design_lr4_highpass(config.crossover_hz, rate);
    }
    const double w = kLfeLowpassOmegaNumerator / rate;
    for (std::size_t k = 0; k < lfe_lowpass_.size(); ++k)
        lfe_lowpass_[k] = design_lowpass_biquad_w(w, kLfeLowpassQ[k]);
}

namespace {

bool section_at_rest(const Biquad& s) { return s.z1 == 0.0 && s.z2 == 0.0; }

}  // namespace

bool BassManager::at_rest() const {
    for (int ch = 0; ch < kMains; ++ch) {
        for (const Lr4* f : {&lowpass_[ch], &highpass_[ch]}) {
            for (const Biquad& s : f->sections)
                if (!section_at_rest(s)) return false;
        }
    }
    for (const Biquad& s : lfe_lowpass_)
        if (!section_at_rest(s)) return false;
    return true;
}

void BassManager::process(Channels6& channels) {
    const std::size_t n = channels.l.size();
    if (channels.r.size() != n || channels.c.size() != n || channels.ls.size() != n ||
        channels.rs.size() != n || channels.lfe.size() != n)
        throw std::invalid_argument("bass-management channel length mismatch");

    std::array<float*, kMains> mains = {channels.l.data(), channels.r.data(), channels.c.data(),
                                        channels.ls.data(), channels.rs.data()};
    float* lfe = channels.lfe.data();
    for (std::size_t i = 0; i < n; ++i) {
        double low_sum = 0.0;
        for (int ch = 0; ch < kMains; ++ch) {
            const double x = static_cast<double>(mains[ch][i]);
            const double low = run_lr4(lowpass_[ch], x);
            const double high = run_lr4(highpass_[ch], x);
            mains[ch][i] = static_cast<float>(high);
            low_sum = low_sum + low;  // L, R, C, Ls, Rs in that order
        }
        double y = low_sum * lfe_gain_;
        for (Biquad& section : lfe_lowpass_) y = run_biquad(section, y);
        lfe[i] = static_cast<float>(y);
    }
}

}  // namespace tq
