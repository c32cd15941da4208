#include "dts/psycho/psycho_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "numeric/det_math.h"

namespace tq::dts {
namespace {

constexpr std::size_t kSlotsPerSubframe = SubbandFrameView::kSlotsPerSubframe;
constexpr double kTiny = 1e-30;  // below this an energy or a denominator counts as zero

// The eight samples of one band in one subframe.
using BandSamples = std::array<double, kSlotsPerSubframe>;

BandSamples band_samples(const double* block, std::size_t subframe, std::size_t band) {
    BandSamples x;
    const double* p = block + subframe * kSlotsPerSubframe * SubbandFrameView::kBands + band;
    for (std::size_t i = 0; i < kSlotsPerSubframe; ++i) x[i] = p[i * SubbandFrameView::kBands];
    return x;
}

double correlation(const BandSamples& a, const BandSamples& e) {
    double x = 0.0, ea = 0.0, ee = 0.0;
    for (std::size_t i = 0; i < kSlotsPerSubframe; ++i) {
        x += a[i] * e[i];
        ea += a[i] * a[i];
        ee += e[i] * e[i];
    }
    const double q = std::sqrt(ee * ea);
    if (q <= kTiny) return 0.0;
    return std::min(std::fabs(x) / q, 1.0);
}

// Statistics that depend on the band's own samples only.
void fill_band_statistics(const BandSamples& x, PsychoBand& band) {
    double sum_sq = 0.0, peak = 0.0;
    for (double v : x) {
        sum_sq += v * v;
        peak = std::max(peak, std::fabs(v));
    }
    band.energy = sum_sq * 0.125;
    band.rms = std::sqrt(band.energy);
    band.peak = peak;

    double c = 0.0, e0 = 0.0, e1 = 0.0;
    for (std::size_t i = 1; i < kSlotsPerSubframe; ++i) {
        c += x[i - 1] * x[i];
        e0 += x[i - 1] * x[i - 1];
        e1 += x[i] * x[i];
    }
    const double d = std::sqrt(e0 * e1);
    band.tonality = d > kTiny ? std::min(std::fabs(c) / d, 1.0) : 0.0;

    const double ratio = band.rms > kTiny ? band.peak / band.rms : 1.0;
    band.crest = std::clamp((ratio - 1.45) / 2.55, 0.0, 1.0);
}

// Absolute hearing threshold per band, in energy, normalised so the quietest
// band is 1. Bands are taken as 750 Hz wide whatever the sample rate.
const std::array<double, kPsychoBands>& absolute_threshold() {
    static const std::array<double, kPsychoBands> table = [] {
        std::array<double, kPsychoBands> t{};
        for (std::size_t b = 0; b < kPsychoBands; ++b) {
            const double f = std::max((static_cast<double>(b) + 0.5) * 750.0 / 1000.0, 0.02);  // kHz
            const double g = f - 3.3;
            double a = 3.64 * dm::pow(f, -0.8) - 6.5 * dm::exp(-0.6 * (g * g)) + 0.001 * dm::pow(f, 4.0);
            a = std::clamp(a, -10.0, 80.0);
            t[b] = dm::pow(10.0, a / 10.0);
        }
        double lowest = t[0];
        for (double v : t) lowest = std::min(lowest, v);
        for (double& v : t) v /= lowest;
        return t;
    }();
    return table;
}

// Spreading factors 10^(-(slope x |b - j|) / 10), lower slope for maskers j
// below band b, upper slope above; the diagonal is unused. The encoders use
// one configuration for a whole stream, so the last table is kept per thread.
struct SpreadTable {
    double lower_slope = 0.0;
    double upper_slope = 0.0;
    bool built = false;
    std::array<std::array<double, kPsychoBands>, kPsychoBands> factor{};
};

const SpreadTable& spread_table(double lower_slope, double upper_slope) {
    thread_local SpreadTable table;
    if (table.built && table.lower_slope == lower_slope && table.upper_slope == upper_slope) return table;
    std::array<double, kPsychoBands> below{}, above{};  // by distance 1..31
    for (std::size_t d = 1; d < kPsychoBands; ++d) {
        below[d] = dm::pow(10.0, -(lower_slope * static_cast<double>(d)) / 10.0);
        above[d] = dm::pow(10.0, -(upper_slope * static_cast<double>(d)) / 10.0);
    }
    for (std::size_t b = 0; b < kPsychoBands; ++b) {
        for (std::size_t j = 0; j < kPsychoBands; ++j) {
            table.factor[b][j] = j < b ? below[b - j] : j > b ? above[j - b] : 0.0;
        }
    }
    table.lower_slope = lower_slope;
    table.upper_slope = upper_slope;
    table.built = true;
    return table;
}

// Weight factor of band b: 1 up to band 20, falling linearly to the floor at 31.
double high_band_factor(std::size_t b, double floor) {
    if (b <= 20) return 1.0;
    return 1.0 + (static_cast<double>(b) - 20.0) / 11.0 * (floor - 1.0);
}

void check_config(std::size_t channels, const PsychoConfig& c) {
    if (channels < 1 || channels > kPsychoMaxChannels) throw std::invalid_argument("TQ Psycho requires 1..5 channels");
    // Written as "not (valid)" so that a NaN fails.
    if (!(c.ath_floor > 0.0)) throw std::invalid_argument("invalid psycho ATH floor");
    if (!(c.masking_strength >= 0.0)) throw std::invalid_argument("invalid psycho masking strength");
    if (!(c.high_band_floor > 0.0 && c.high_band_floor <= 1.0)) {
        throw std::invalid_argument("invalid psycho high-band floor");
    }
    if (!(c.temporal_strength >= 0.0) || !(c.temporal_factor >= 0.0 && c.temporal_factor <= 1.0) ||
        !(c.attack_release >= 0.0 && c.attack_release <= 1.0) || !(c.cross_channel_strength >= 0.0)) {
        throw std::invalid_argument("invalid TQ Psycho v2 temporal/cross-channel controls");
    }
}

void reset_history(PsychoHistory& history, std::size_t channels) {
    assign_history_rows(history, static_cast<std::uint32_t>(channels), std::array<double, kPsychoBands>{});
    history.valid = true;
}

}  // namespace

PsychoFrame analyze_psycho(const SubbandFrameView& subbands, PsychoHistory* history, const PsychoConfig& config) {
    const std::size_t channels = subbands.channels();
    check_config(channels, config);

    PsychoFrame frame;
    frame.subframes.assign(kPsychoSubframes, PsychoSubframe(channels));

    // Band statistics, the samples kept for the cross-channel correlations,
    // and the frame's largest band energy M.
    std::vector<std::array<std::array<BandSamples, kPsychoBands>, kPsychoSubframes>> samples(channels);
    double m = 0.0;
    for (std::size_t s = 0; s < kPsychoSubframes; ++s) {
        for (std::size_t c = 0; c < channels; ++c) {
            const double* block = subbands.block(c).data();
            for (std::size_t b = 0; b < kPsychoBands; ++b) {
                samples[c][s][b] = band_samples(block, s, b);
                PsychoBand& band = frame.subframes[s][c][b];
                fill_band_statistics(samples[c][s][b], band);
                m = std::max(m, band.energy);
            }
        }
    }

    if (m <= kTiny) {  // silence: statistics only, weight 1
        if (history) reset_history(*history, channels);
        return frame;
    }

    const std::array<double, kPsychoBands>& ath = absolute_threshold();
    const SpreadTable& spread = spread_table(config.lower_spreading_slope, config.upper_spreading_slope);
    const double attack_floor = m * 1e-5;  // an energy above this, with nothing before it, is an attack
    const double eps = m * 1e-14;
    const double ath_level = m * config.ath_floor;
    const bool history_usable = history && history->valid && history->rows.size() == channels;

    for (std::size_t s = 0; s < kPsychoSubframes; ++s) {
        for (std::size_t c = 0; c < channels; ++c) {
            PsychoChannelBands& bands = frame.subframes[s][c];
            std::array<double, kPsychoBands> masker_tonality{};  // 1 - 0.35 x tonality
            for (std::size_t j = 0; j < kPsychoBands; ++j) masker_tonality[j] = 1.0 - 0.35 * bands[j].tonality;

            for (std::size_t b = 0; b < kPsychoBands; ++b) {
                PsychoBand& band = bands[b];

                double spread_energy = 0.0;
                for (std::size_t j = 0; j < kPsychoBands; ++j) {
                    if (j == b) continue;
                    spread_energy += spread.factor[b][j] * bands[j].energy * masker_tonality[j];
                }

                bool have_previous = false;
                double previous = 0.0;
                if (s > 0) {
                    have_previous = true;
                    previous = frame.subframes[s - 1][c][b].energy;
                } else if (history_usable) {
                    have_previous = true;
                    previous = history->rows[c][b];
                }

                double attack = 0.0;
                if (have_previous && previous > kTiny) {
                    if (band.energy > previous) {
                        attack = std::clamp(0.25 * dm::log2(std::max(band.energy / previous, 1.0)), 0.0, 1.0);
                    }
                } else {
                    attack = band.energy > attack_floor ? 1.0 : 0.0;
                }
                band.attack = attack;

                band.temporal_mask = (1.0 - attack * config.attack_release) * config.temporal_factor *
                                     config.temporal_strength * previous;

                band.cross_channel_mask = 0.0;
                if (channels > 1) {
                    double cross = 0.0;
                    for (std::size_t d = 0; d < channels; ++d) {
                        if (d == c) continue;
                        cross += correlation(samples[c][s][b], samples[d][s][b]) * frame.subframes[s][d][b].energy;
                    }
                    band.cross_channel_mask = cross * config.cross_channel_strength / static_cast<double>(channels - 1);
                }

                band.masking_threshold = ath_level * ath[b] + config.masking_strength * spread_energy +
                                         band.temporal_mask + band.cross_channel_mask;

                const double r = std::max(band.energy / (band.masking_threshold + eps), 1e-6);
                const double tone = 1.0 + band.tonality * config.tonality_weight;
                const double trans = 1.0 + std::max(attack, band.crest) * config.transient_weight;
                const double high = high_band_factor(b, config.high_band_floor);
                band.perceptual_weight = std::sqrt(r) * (high * tone * trans);
            }
        }
    }

    if (history) {
        history->rows.assign(channels, {});
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t b = 0; b < kPsychoBands; ++b) {
                history->rows[c][b] = frame.subframes[kPsychoSubframes - 1][c][b].energy;
            }
        }
        history->valid = true;
    }
    return frame;
}

PsychoFrame analyze_psycho_with_history(const SubbandFrameView& subbands, PsychoHistory& history,
                                        const PsychoConfig& config) {
    return analyze_psycho(subbands, &history, config);
}

PsychoFrame analyze_psycho_without_history(const SubbandFrameView& subbands, const PsychoConfig& config) {
    return analyze_psycho(subbands, nullptr, config);
}

double psycho_weighted_error(const PsychoFrame& frame, const PsychoBandMse& band_mse) {
    if (band_mse.size() != frame.subframes.size()) throw std::invalid_argument("psycho/MSE subframe mismatch");
    double total = 0.0;
    for (std::size_t s = 0; s < frame.subframes.size(); ++s) {
        const PsychoSubframe& subframe = frame.subframes[s];
        if (band_mse[s].size() != subframe.size()) throw std::invalid_argument("psycho/MSE channel mismatch");
        for (std::size_t c = 0; c < subframe.size(); ++c) {
            const std::vector<double>& mse = band_mse[s][c];
            if (mse.size() != kPsychoBands) throw std::invalid_argument("psycho/MSE band mismatch");
            for (std::size_t b = 0; b < kPsychoBands; ++b) total += subframe[c][b].perceptual_weight * mse[b];
        }
    }
    return total;
}

double band_channel_correlation(std::span<const double> block_a, std::span<const double> block_b,
                                std::uint32_t subframe, std::uint32_t band) {
    if (block_a.size() != SubbandFrameView::kBlockValues || block_b.size() != SubbandFrameView::kBlockValues) {
        throw std::invalid_argument("subband block must hold 1024 values per channel");
    }
    if (subframe >= kPsychoSubframes || band >= kPsychoBands) {
        throw std::invalid_argument("psycho correlation subframe or band out of range");
    }
    return correlation(band_samples(block_a.data(), subframe, band), band_samples(block_b.data(), subframe, band));
}

void assign_history_rows(PsychoHistory& history, std::uint32_t channels, const std::array<double, kPsychoBands>& row) {
    history.rows.assign(channels, row);
}

}  // namespace tq::dts
