#include "dts/matrix/bass_manager.h"

#include <stdexcept>

#include "dts/matrix/double_pair.h"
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

namespace {

// Lane 0 of each pair carries a channel's low-pass, lane 1 its high-pass:
// both crossover filters of a channel take the same input sample.
using Pair = DoublePair;

// The coefficients of a low-pass and a high-pass section, side by side.
struct PairCoefficients {
    Pair b0, b1, b2, a1, a2;
};

PairCoefficients pair_coefficients(const Biquad& low, const Biquad& high) {
    return {Pair{low.b0, high.b0}, Pair{low.b1, high.b1}, Pair{low.b2, high.b2}, Pair{low.a1, high.a1},
            Pair{low.a2, high.a2}};
}

struct PairState {
    Pair z1, z2;
};

// run_biquad on both lanes.
inline Pair run_pair(const PairCoefficients& k, PairState& s, Pair x) {
    const Pair y = k.b0 * x + s.z1;
    s.z1 = flush_tiny_pair(k.b1 * x - k.a1 * y + s.z2);
    s.z2 = flush_tiny_pair(k.b2 * x - k.a2 * y);
    return y;
}

}  // namespace

void BassManager::process(Channels6& channels) {
    const std::size_t n = channels.l.size();
    if (channels.r.size() != n || channels.c.size() != n || channels.ls.size() != n ||
        channels.rs.size() != n || channels.lfe.size() != n)
        throw std::invalid_argument("bass-management channel length mismatch");

    std::array<float*, kMains> mains = {channels.l.data(), channels.r.data(), channels.c.data(),
                                        channels.ls.data(), channels.rs.data()};
    float* lfe = channels.lfe.data();

    // Every crossover section of every channel has the same design (the
    // constructor makes them so), so one set of coefficients serves all ten
    // chains. The states stay in locals for the whole block and are stored
    // back at its end.
    const PairCoefficients k = pair_coefficients(lowpass_[0].sections[0], highpass_[0].sections[0]);
    std::array<std::array<PairState, 2>, kMains> state;
    for (int ch = 0; ch < kMains; ++ch) {
        for (int j = 0; j < 2; ++j) {
            const Biquad& low = lowpass_[ch].sections[j];
            const Biquad& high = highpass_[ch].sections[j];
            state[ch][j] = {Pair{low.z1, high.z1}, Pair{low.z2, high.z2}};
        }
    }
    std::array<Biquad, 4> lfe_sections = lfe_lowpass_;
    const double gain = lfe_gain_;

    for (std::size_t i = 0; i < n; ++i) {
        double low_sum = 0.0;
        for (int ch = 0; ch < kMains; ++ch) {
            const double x = static_cast<double>(mains[ch][i]);
            const Pair split = run_pair(k, state[ch][1], run_pair(k, state[ch][0], Pair{x, x}));
            mains[ch][i] = static_cast<float>(split[1]);
            low_sum = low_sum + split[0];  // L, R, C, Ls, Rs in that order
        }
        double y = low_sum * gain;
        for (Biquad& section : lfe_sections) y = run_biquad(section, y);
        lfe[i] = static_cast<float>(y);
    }

    for (int ch = 0; ch < kMains; ++ch) {
        for (int j = 0; j < 2; ++j) {
            Biquad& low = lowpass_[ch].sections[j];
            Biquad& high = highpass_[ch].sections[j];
            low.z1 = state[ch][j].z1[0];
            high.z1 = state[ch][j].z1[1];
            low.z2 = state[ch][j].z2[0];
            high.z2 = state[ch][j].z2[1];
        }
    }
    lfe_lowpass_ = lfe_sections;
}

}  // namespace tq
