#include "dts/psycho/psycho_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dts/matrix/double_pair.h"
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

using Pair = DoublePair;

// std::max(a, b) and std::min(a, b) per lane, with the standard's choice when
// the comparison is false (a not-a-number or equal values give `a`).
Pair max_pair(Pair a, Pair b) { return a < b ? b : a; }
Pair min_pair(Pair a, Pair b) { return b < a ? b : a; }
// std::clamp(v, lo, hi) per lane, as the standard library computes it.
Pair clamp_pair(Pair v, Pair lo, Pair hi) { return min_pair(max_pair(v, lo), hi); }

// Two neighbouring bands of one time slot.
Pair load_bands(const double* p) { return Pair{p[0], p[1]}; }

// Statistics that depend on a band's own samples only, for all 32 bands of
// one subframe of one channel, two bands at a time; `sum_sq` receives each
// band's sum of squares (before the 1/8). Every lane runs the scalar
// operations of one band in slot order.
void fill_band_statistics(const double* block, std::size_t subframe, PsychoChannelBands& bands,
                          std::array<double, kPsychoBands>& sum_sq_out) {
    const double* first = block + subframe * kSlotsPerSubframe * SubbandFrameView::kBands;
    for (std::size_t b = 0; b < kPsychoBands; b += 2) {
        std::array<Pair, kSlotsPerSubframe> x;
        for (std::size_t i = 0; i < kSlotsPerSubframe; ++i) x[i] = load_bands(first + i * SubbandFrameView::kBands + b);

        Pair sum_sq = splat_pair(0.0), peak = splat_pair(0.0);
        for (const Pair v : x) {
            sum_sq = sum_sq + v * v;
            peak = max_pair(peak, fabs_pair(v));
        }
        const Pair energy = sum_sq * splat_pair(0.125);
        const Pair rms = sqrt_pair(energy);

        Pair c = splat_pair(0.0), e0 = splat_pair(0.0), e1 = splat_pair(0.0);
        for (std::size_t i = 1; i < kSlotsPerSubframe; ++i) {
            c = c + x[i - 1] * x[i];
            e0 = e0 + x[i - 1] * x[i - 1];
            e1 = e1 + x[i] * x[i];
        }
        const Pair d = sqrt_pair(e0 * e1);
        const Pair tonality = d > splat_pair(kTiny) ? min_pair(fabs_pair(c) / d, splat_pair(1.0)) : splat_pair(0.0);

        const Pair ratio = rms > splat_pair(kTiny) ? peak / rms : splat_pair(1.0);
        const Pair crest =
            clamp_pair((ratio - splat_pair(1.45)) / splat_pair(2.55), splat_pair(0.0), splat_pair(1.0));

        for (std::size_t k = 0; k < 2; ++k) {
            PsychoBand& band = bands[b + k];
            band.energy = energy[k];
            band.rms = rms[k];
            band.peak = peak[k];
            band.tonality = tonality[k];
            band.crest = crest[k];
            sum_sq_out[b + k] = sum_sq[k];
        }
    }
}

// correlation() of every band of two channels in one subframe, two bands at a
// time, from the channels' sums of squares (the same sums correlation()
// forms) and the cross sums. The result is symmetric in the two channels.
void fill_band_correlations(const double* block_a, const double* block_e, std::size_t subframe,
                            const std::array<double, kPsychoBands>& sum_sq_a,
                            const std::array<double, kPsychoBands>& sum_sq_e, std::array<double, kPsychoBands>& out) {
    const std::size_t offset = subframe * kSlotsPerSubframe * SubbandFrameView::kBands;
    for (std::size_t b = 0; b < kPsychoBands; b += 2) {
        Pair x = splat_pair(0.0);
        for (std::size_t i = 0; i < kSlotsPerSubframe; ++i) {
            const std::size_t at = offset + i * SubbandFrameView::kBands + b;
            x = x + load_bands(block_a + at) * load_bands(block_e + at);
        }
        const Pair q = sqrt_pair(load_bands(sum_sq_e.data() + b) * load_bands(sum_sq_a.data() + b));
        const Pair r = q <= splat_pair(kTiny) ? splat_pair(0.0) : min_pair(fabs_pair(x) / q, splat_pair(1.0));
        out[b] = r[0];
        out[b + 1] = r[1];
    }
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
// below band b, upper slope above; the diagonal is unused. Stored by masker:
// by_masker[j][b] is the factor of masker j on band b. The encoders use one
// configuration for a whole stream, so the last table is kept per thread.
struct SpreadTable {
    double lower_slope = 0.0;
    double upper_slope = 0.0;
    bool built = false;
    std::array<std::array<double, kPsychoBands>, kPsychoBands> by_masker{};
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
            table.by_masker[j][b] = j < b ? below[b - j] : j > b ? above[j - b] : 0.0;
        }
    }
    table.lower_slope = lower_slope;
    table.upper_slope = upper_slope;
    table.built = true;
    return table;
}

// The spread masking energy of every band of one subframe of one channel:
// for band b, the sum over maskers j != b in ascending order, from +0.0, of
// (factor x energy_j) x (1 - 0.35 x tonality_j). Eight bands run side by side
// (four pairs, so that four sums are in flight); each lane adds exactly its
// band's terms in the scalar order and passes over its own band.
std::array<double, kPsychoBands> spread_energies(const SpreadTable& spread, const PsychoChannelBands& bands) {
    std::array<double, kPsychoBands> energy{}, masker_tonality{};
    for (std::size_t j = 0; j < kPsychoBands; ++j) {
        energy[j] = bands[j].energy;
        masker_tonality[j] = 1.0 - 0.35 * bands[j].tonality;
    }
    constexpr std::size_t kGroup = 8;
    std::array<double, kPsychoBands> out{};
    for (std::size_t b = 0; b < kPsychoBands; b += kGroup) {
        std::array<Pair, kGroup / 2> sum{};
        // Band numbers as doubles, so that SSE2's CMPEQPD finds a lane's own band.
        std::array<Pair, kGroup / 2> lane_band{};
        for (std::size_t k = 0; k < kGroup / 2; ++k) {
            const auto first = static_cast<double>(b + 2 * k);
            lane_band[k] = Pair{first, first + 1.0};
        }
        // One masker's terms; a lane passes over its own band. Only maskers
        // inside the group can be a lane's own band.
        const auto add_masker = [&](std::size_t j, bool inside_group) {
            const Pair e = splat_pair(energy[j]);
            const Pair t = splat_pair(masker_tonality[j]);
            const Pair own = splat_pair(static_cast<double>(j));
            const double* factor = spread.by_masker[j].data() + b;
            for (std::size_t k = 0; k < kGroup / 2; ++k) {
                const Pair term = load_bands(factor + 2 * k) * e * t;
                sum[k] = inside_group ? (lane_band[k] == own ? sum[k] : sum[k] + term) : sum[k] + term;
            }
        };
        for (std::size_t j = 0; j < b; ++j) add_masker(j, false);
        for (std::size_t j = b; j < b + kGroup; ++j) add_masker(j, true);
        for (std::size_t j = b + kGroup; j < kPsychoBands; ++j) add_masker(j, false);
        for (std::size_t k = 0; k < kGroup / 2; ++k) {
            out[b + 2 * k] = sum[k][0];
            out[b + 2 * k + 1] = sum[k][1];
        }
    }
    return out;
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

    // Band statistics with each band's sum of squares (kept for the
    // cross-channel correlations), and the frame's largest band energy M.
    std::array<std::array<std::array<double, kPsychoBands>, kPsychoSubframes>, kPsychoMaxChannels> sum_sq;
    double m = 0.0;
    for (std::size_t s = 0; s < kPsychoSubframes; ++s) {
        for (std::size_t c = 0; c < channels; ++c) {
            PsychoChannelBands& bands = frame.subframes[s][c];
            fill_band_statistics(subbands.block(c).data(), s, bands, sum_sq[c][s]);
            for (const PsychoBand& band : bands) m = std::max(m, band.energy);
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

    // correlation[c][d][b] of channels c and d in the current subframe, filled
    // for c < d and read either way round (the correlation is symmetric).
    std::array<std::array<std::array<double, kPsychoBands>, kPsychoMaxChannels>, kPsychoMaxChannels> correlation;
    for (std::size_t s = 0; s < kPsychoSubframes; ++s) {
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t d = c + 1; d < channels; ++d) {
                fill_band_correlations(subbands.block(c).data(), subbands.block(d).data(), s, sum_sq[c][s],
                                       sum_sq[d][s], correlation[c][d]);
            }
        }
        for (std::size_t c = 0; c < channels; ++c) {
            PsychoChannelBands& bands = frame.subframes[s][c];
            const std::array<double, kPsychoBands> spread_energy = spread_energies(spread, bands);

            for (std::size_t b = 0; b < kPsychoBands; ++b) {
                PsychoBand& band = bands[b];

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
                        const double rho = c < d ? correlation[c][d][b] : correlation[d][c][b];
                        cross += rho * frame.subframes[s][d][b].energy;
                    }
                    band.cross_channel_mask = cross * config.cross_channel_strength / static_cast<double>(channels - 1);
                }

                band.masking_threshold = ath_level * ath[b] + config.masking_strength * spread_energy[b] +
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
