#include "dts/stereo/adpcm_rate_allocator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "dts/bitstream/dts_bit_writer.h"
#include "dts/bitstream/payload_writer.h"
#include "dts/bitstream/side_info_writer.h"
#include "dts/quant/adpcm_vq.h"
#include "dts/quant/lpc4_predictor.h"
#include "dts/quant/scale_factor_tables.h"

namespace tq::dts {
namespace {

constexpr double kRidgeLoading = 1e-9;
constexpr std::uint32_t kPvqIndexBits = 12;

using Block8 = std::array<double, 8>;

// Band b of channel c in subframe s: slots 8s..8s+7.
Block8 band_samples(const SubbandFrameView& subbands, std::size_t s, std::size_t c, std::size_t b) {
    Block8 x;
    for (std::size_t i = 0; i < 8; ++i) x[i] = subbands.at(c, 8 * s + i, b);
    return x;
}

// Bits of one band's eight codes and its scale index at ABITS a.
std::uint32_t band_cost(std::uint8_t a) { return a == 0 ? 0u : 8u * nfe_code_bits(a) + 6u; }

PredictionHistory history_at(const std::vector<double>& h, std::size_t c, std::size_t b) {
    const double* p = h.data() + kAdpcmHistoryPerChannel * c + 4 * b;
    return {p[0], p[1], p[2], p[3]};
}

void store_history(std::vector<double>& h, std::size_t c, std::size_t b, const PredictionHistory& v) {
    double* p = h.data() + kAdpcmHistoryPerChannel * c + 4 * b;
    for (std::size_t k = 0; k < 4; ++k) p[k] = v[k];
}

// The subframes, channels and bands that payload, subbands and psycho results
// must agree on.
void check_shapes(const SubbandFrameView& subbands, const CorePayload& payload, const PsychoFrame& psycho) {
    const std::size_t channels = subbands.channels();
    const PrimaryAudioHeader& h = payload.header;
    bool ok = h.SUBS.size() == channels && h.VQSUB.size() == channels && payload.subframes.size() == kAdpcmSubframes &&
              psycho.subframes.size() == kAdpcmSubframes;
    for (std::size_t s = 0; ok && s < kAdpcmSubframes; ++s) {
        const CoreSubframe& sub = payload.subframes[s];
        ok = psycho.subframes[s].size() == channels && sub.codes.size() == channels &&
             sub.quantizers.size() == channels && sub.side.PMODE.size() == channels &&
             sub.side.PVQ.size() == channels && sub.side.ABITS.size() == channels &&
             sub.side.SCALES.size() == channels;
        for (std::size_t c = 0; ok && c < channels; ++c) {
            const std::size_t v = h.VQSUB[c];
            ok = v <= kAdpcmBands && h.SUBS[c] <= kAdpcmBands && sub.codes[c].size() == 8 * v &&
                 sub.quantizers[c].size() == v && sub.side.ABITS[c].size() == v && sub.side.SCALES[c].size() == v &&
                 sub.side.PMODE[c].size() == h.SUBS[c] && sub.side.PVQ[c].size() == h.SUBS[c] && v <= h.SUBS[c];
        }
    }
    if (!ok) throw std::invalid_argument("ADPCM rate payload shape mismatch");
}

const double* band_coefficients(const SubframeSideInfo& side, std::size_t c, std::size_t b,
                                PredictorCoefficients& storage) {
    if (side.PMODE[c][b] == 0) return nullptr;
    storage = adpcm_vq_coefficients(side.PVQ[c][b]);
    return storage.data();
}

void put_coding(CoreSubframe& sub, std::size_t c, std::size_t b, const PredictionBlock8& coding) {
    std::int32_t* codes = sub.codes[c].data() + 8 * b;
    for (std::size_t i = 0; i < 8; ++i) codes[i] = coding.codes[i];
}

void set_quantizer(CoreSubframe& sub, std::size_t c, std::size_t b, const QuantizerChoice& q) {
    sub.quantizers[c][b] = q;
    sub.side.ABITS[c][b] = q.abits;
    sub.side.SCALES[c][b] = q.scale_index;
}

// Codes band b of channel c in subframe s from history h with the band's
// quantiser (and PVQ taps when PMODE is 1) and stores its codes.
PredictionBlock8 code_band(const SubbandFrameView& subbands, CoreSubframe& sub, std::size_t s, std::size_t c,
                           std::size_t b, const PredictionHistory& h) {
    const Block8 x = band_samples(subbands, s, c, b);
    PredictorCoefficients taps;
    const double* coefficients = band_coefficients(sub.side, c, b, taps);
    const PredictionBlock8 coding = encode_prediction_block8(x.data(), sub.quantizers[c][b], h, coefficients);
    put_coding(sub, c, b, coding);
    return coding;
}

// Sum of band MSE x perceptual weight over subframes, channels and the bands
// below VQSUB, in that order.
double weighted_distortion(const AdpcmReconstruction& rec, const PrimaryAudioHeader& header, const PsychoFrame& psycho) {
    double d = 0.0;
    for (std::size_t s = 0; s < rec.band_mse.size(); ++s)
        for (std::size_t c = 0; c < rec.band_mse[s].size(); ++c)
            for (std::size_t b = 0; b < header.VQSUB[c]; ++b)
                d += rec.band_mse[s][c][b] * psycho.subframes[s][c][b].perceptual_weight;
    return d;
}

// Re-codes one band from subframe s0 on after its quantiser changed. Nothing
// else depends on it: a band's history runs only through its own subframes.
void recode_band_chain(const SubbandFrameView& subbands, CorePayload& payload, AdpcmReconstruction& rec,
                       std::size_t s0, std::size_t c, std::size_t b) {
    PredictionHistory h = rec.entering_history[s0][c][b];
    for (std::size_t s = s0; s < kAdpcmSubframes; ++s) {
        rec.entering_history[s][c][b] = h;
        const PredictionBlock8 coding = code_band(subbands, payload.subframes[s], s, c, b, h);
        rec.band_mse[s][c][b] = coding.mse;
        h = coding.history;
    }
    store_history(rec.final_history, c, b, h);
}

// Bit-for-bit equal histories (the same coding follows from the same inputs).
bool same_history(const PredictionHistory& a, const PredictionHistory& b) {
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// The unpredicted coding of band b of channel c in subframe s that `baseline`
// made, read back: its MSE, the history it left and its codes in `sub`.
PredictionBlock8 baseline_coding(const AdpcmReconstruction& baseline, const CoreSubframe& sub, std::size_t s,
                                 std::size_t c, std::size_t b) {
    PredictionBlock8 coding;
    const std::int32_t* codes = sub.codes[c].data() + 8 * b;
    for (std::size_t i = 0; i < 8; ++i) coding.codes[i] = codes[i];
    coding.history = s + 1 < kAdpcmSubframes ? baseline.entering_history[s + 1][c][b]
                                             : history_at(baseline.final_history, c, b);
    coding.mse = baseline.band_mse[s][c][b];
    return coding;
}

void check_residual_search(const double* target, std::uint8_t abits) {
    if (target == nullptr) throw std::invalid_argument("null ADPCM rate target");
    if (abits < kMinDirectAbits || abits > kMaxDirectAbits)
        throw std::invalid_argument("ADPCM residual ABITS must be 8..26");
}

// The lowest MSE of the 63 (the first on ties, never NaN), coded once more
// for its codes and history (the same MSE, bit for bit).
ResidualScaleSearch pick_residual_scale(const std::array<double, 63>& mse, const double* target,
                                        const PredictionHistory& history, const double* coefficients,
                                        std::uint8_t abits) {
    ResidualScaleSearch best;
    std::uint8_t best_index = 0;
    for (std::uint8_t s = 0; s <= kMaxScaleIndex6Bit; ++s) {
        if (!best.found ? mse[s] == mse[s] : mse[s] < mse[best_index]) {
            best_index = s;
            best.found = true;
        }
    }
    if (!best.found) return best;
    best.quantizer = make_quantizer_choice(abits, best_index);
    best.coding = encode_prediction_block8(target, best.quantizer, history, coefficients);
    return best;
}

// search_residual_scale for callers that only use a result whose MSE is at
// most `ceiling`: when no scale can get there, it stops early and reports
// nothing found. Whenever the result is usable it is the full search's.
ResidualScaleSearch search_residual_scale_up_to(const double* target, const PredictionHistory& history,
                                                const double* coefficients, std::uint8_t abits, double ceiling) {
    check_residual_search(target, abits);
    std::array<double, 63> mse;
    if (!prediction_block8_mse_by_scale_up_to(target, abits, history, coefficients, ceiling, mse)) return {};
    return pick_residual_scale(mse, target, history, coefficients, abits);
}

// Reinvestment: while a step of 8 bits fits, raises by one the ABITS of the
// band whose trial at the next ABITS (best scale, same predictor, same entering
// history) buys the most perceptually weighted error: score = (MSE now - trial
// MSE) x weight x 0.125, counted only above the minimum improvement; the first
// band in (subframe, channel, band) order wins ties. Returns the new bit count.
//
// Two savings leave the choice unchanged:
// - a band's trial depends only on its own samples, quantiser, predictor and
//   entering history, so trials are kept until a step changes that band's
//   chain (its own and later subframes);
// - a trial never scores above MSE now x weight x 0.125 (its MSE is not
//   negative, and rounding keeps the order of each step for a weight of at
//   least 0), so bands are tried in falling order of that bound and the
//   search stops once the bound is below the best score found. Unusual
//   weights (negative or not finite) or a NaN bound make it try every band
//   in scan order.
std::uint32_t reinvest_saved_bits(const SubbandFrameView& subbands, CorePayload& payload, AdpcmReconstruction& current,
                                  std::uint32_t bits, std::uint32_t budget_bits, const PsychoFrame& psycho,
                                  const AdpcmRateConfig& config) {
    const PrimaryAudioHeader& header = payload.header;
    const std::size_t channels = subbands.channels();
    struct Band {
        std::uint8_t s, c, b;
    };
    struct Trial {
        bool evaluated = false;
        bool candidate = false;
        double score = 0.0;
        QuantizerChoice quantizer;
    };
    std::vector<Band> bands;  // every band below VQSUB, in (subframe, channel, band) order
    for (std::size_t s = 0; s < kAdpcmSubframes; ++s)
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t b = 0; b < header.VQSUB[c]; ++b)
                bands.push_back({static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(b)});
    std::vector<Trial> trials(bands.size());
    std::vector<std::size_t> position(kAdpcmSubframes * channels * kAdpcmBands);  // (s, c, b) -> index in `bands`
    bool bounds_hold = true;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const Band& k = bands[i];
        position[(k.s * channels + k.c) * kAdpcmBands + k.b] = i;
        const double w = psycho.subframes[k.s][k.c][k.b].perceptual_weight;
        bounds_hold = bounds_hold && std::isfinite(w) && w >= 0.0;
    }

    const auto eligible = [&](const Band& k) {
        const std::uint8_t a = payload.subframes[k.s].side.ABITS[k.c][k.b];
        return a != 0 && a < config.max_residual_abits;
    };
    const auto evaluate = [&](std::size_t i) {
        Trial& t = trials[i];
        t = Trial{};
        t.evaluated = true;
        const Band& k = bands[i];
        const CoreSubframe& sub = payload.subframes[k.s];
        const Block8 x = band_samples(subbands, k.s, k.c, k.b);
        PredictorCoefficients taps;
        const double* coefficients = band_coefficients(sub.side, k.c, k.b, taps);
        const double mse_now = current.band_mse[k.s][k.c][k.b];
        // A trial above the band's current MSE gains nothing: such searches stop early.
        const ResidualScaleSearch trial =
            search_residual_scale_up_to(x.data(), current.entering_history[k.s][k.c][k.b], coefficients,
                                        static_cast<std::uint8_t>(sub.side.ABITS[k.c][k.b] + 1), mse_now);
        if (!trial.found) return;
        const double gain = mse_now - trial.coding.mse;
        if (!(gain > config.minimum_improvement)) return;
        t.candidate = true;
        t.score = gain * psycho.subframes[k.s][k.c][k.b].perceptual_weight * 0.125;
        t.quantizer = trial.quantizer;
    };

    const auto bound_of = [&](const Band& k) {
        return current.band_mse[k.s][k.c][k.b] * psycho.subframes[k.s][k.c][k.b].perceptual_weight * 0.125;
    };
    struct Ranked {  // plain data, so that the order moves with memmove
        double bound;
        std::size_t index;
    };
    const auto falling = [](const Ranked& x, const Ranked& y) {
        return x.bound != y.bound ? x.bound > y.bound : x.index < y.index;
    };
    std::vector<Ranked> order;
    std::vector<std::uint8_t> in_chain(bands.size(), 0);  // the chosen band's chain, while it is taken out
    // A step changes the bounds of the chosen band's chain only, and the
    // eligibility of that band only: while the order is sorted, those
    // entries are taken out and put back in their places instead of sorting
    // every band again (a strict order: the same sequence either way).
    bool order_kept = false;
    while (static_cast<std::uint64_t>(bits) + 8 <= budget_bits) {
        bool use_bounds = order_kept;
        if (!order_kept) {
            order.clear();
            use_bounds = bounds_hold;
            for (std::size_t i = 0; i < bands.size(); ++i) {
                const Band& k = bands[i];
                if (!eligible(k)) continue;
                const double bound = bound_of(k);
                use_bounds = use_bounds && bound == bound;  // a NaN bound has no place in the order
                order.push_back({bound, i});
            }
            if (use_bounds) std::sort(order.begin(), order.end(), falling);
        }
        std::size_t best = bands.size();
        for (const auto& [bound, i] : order) {
            if (use_bounds && best != bands.size() && bound < trials[best].score) break;
            if (!trials[i].evaluated) evaluate(i);
            const Trial& t = trials[i];
            if (!t.candidate) continue;
            if (best == bands.size() || t.score > trials[best].score ||
                (t.score == trials[best].score && i < best))
                best = i;
        }
        if (best == bands.size()) break;

        const Band k = bands[best];
        const QuantizerChoice chosen = trials[best].quantizer;
        CoreSubframe& sub = payload.subframes[k.s];
        const std::uint8_t old_abits = sub.side.ABITS[k.c][k.b];
        set_quantizer(sub, k.c, k.b, chosen);
        recode_band_chain(subbands, payload, current, k.s, k.c, k.b);
        const std::uint64_t new_bits = std::uint64_t{bits} + band_cost(chosen.abits) - band_cost(old_abits);
        if (new_bits <= bits || new_bits > budget_bits)
            throw std::runtime_error("ADPCM reinvestment bit accounting failed");
        bits = static_cast<std::uint32_t>(new_bits);
        std::array<std::size_t, kAdpcmSubframes> chain{};
        std::size_t chain_size = 0;
        for (std::size_t s = k.s; s < kAdpcmSubframes; ++s) {
            chain[chain_size] = position[(s * channels + k.c) * kAdpcmBands + k.b];
            trials[chain[chain_size++]].evaluated = false;
        }
        order_kept = use_bounds;
        if (order_kept) {
            for (std::size_t n = 0; n < chain_size; ++n) in_chain[chain[n]] = 1;
            order.erase(std::remove_if(order.begin(), order.end(), [&](const Ranked& e) { return in_chain[e.index] != 0; }),
                        order.end());
            for (std::size_t n = 0; n < chain_size; ++n) in_chain[chain[n]] = 0;
            for (std::size_t n = 0; n < chain_size && order_kept; ++n) {
                if (!eligible(bands[chain[n]])) continue;
                const Ranked entry{bound_of(bands[chain[n]]), chain[n]};
                order_kept = entry.bound == entry.bound;  // a NaN bound: the next step sorts afresh
                if (order_kept) order.insert(std::lower_bound(order.begin(), order.end(), entry, falling), entry);
            }
        }
    }
    // The running count must be what the payload writer writes.
    if (measure_payload_bits(payload) != bits) throw std::runtime_error("ADPCM reinvestment bit accounting failed");
    return bits;
}

}  // namespace

ResidualScaleSearch search_residual_scale(const double* target, const PredictionHistory& history,
                                          const double* coefficients, std::uint8_t abits) {
    check_residual_search(target, abits);
    // All 63 closed loops side by side, then the winner.
    const std::array<double, 63> mse = prediction_block8_mse_by_scale(target, abits, history, coefficients);
    return pick_residual_scale(mse, target, history, coefficients, abits);
}

namespace {

// A reconstruction about to be filled band by band, its history chains
// starting from `entering` (128 values per channel, missing values zero).
AdpcmReconstruction start_reconstruction(const std::vector<double>& entering, std::size_t channels) {
    AdpcmReconstruction rec;
    rec.final_history = entering;
    rec.final_history.resize(kAdpcmHistoryPerChannel * channels, 0.0);
    rec.entering_history.assign(kAdpcmSubframes, std::vector<std::array<PredictionHistory, kAdpcmBands>>(channels));
    rec.band_mse.assign(kAdpcmSubframes, std::vector<std::array<double, kAdpcmBands>>(channels));
    return rec;
}

// A band at or above VQSUB carries no audio: it enters and leaves with an
// empty history (its MSE stays 0).
void clear_uncoded_band(AdpcmReconstruction& rec, std::size_t s, std::size_t c, std::size_t b) {
    rec.entering_history[s][c][b] = PredictionHistory{};
    store_history(rec.final_history, c, b, PredictionHistory{});
}

}  // namespace

AdpcmReconstruction reconstruct_adpcm_payload(const SubbandFrameView& subbands, CorePayload& payload,
                                              const std::vector<double>& entering_history, const PsychoFrame& psycho) {
    check_shapes(subbands, payload, psycho);
    const std::size_t channels = subbands.channels();
    const PrimaryAudioHeader& header = payload.header;
    AdpcmReconstruction rec = start_reconstruction(entering_history, channels);
    for (std::size_t s = 0; s < kAdpcmSubframes; ++s) {
        CoreSubframe& sub = payload.subframes[s];
        for (std::size_t c = 0; c < channels; ++c) {
            rec.band_mse[s][c].fill(0.0);
            for (std::size_t b = 0; b < kAdpcmBands; ++b) {
                if (b >= header.VQSUB[c]) {
                    clear_uncoded_band(rec, s, c, b);
                    continue;
                }
                const PredictionHistory h = history_at(rec.final_history, c, b);
                rec.entering_history[s][c][b] = h;
                const PredictionBlock8 coding = code_band(subbands, sub, s, c, b, h);
                store_history(rec.final_history, c, b, coding.history);
                rec.band_mse[s][c][b] = coding.mse;
            }
        }
        validate_subframe_side_info(sub.side, header, static_cast<std::uint32_t>(channels));
    }
    rec.distortion = weighted_distortion(rec, header, psycho);
    return rec;
}

std::uint32_t measure_payload_bits(const CorePayload& payload) {
    DtsBitWriter writer;
    writer.counting_only = true;
    write_baseline_payload(writer, payload);
    return writer.bit_count;
}

AdpcmRateResult allocate_adpcm_rate(const SubbandFrameView& subbands, CorePayload& payload, AdpcmHistory& history,
                                    bool use_carried_history, std::uint32_t budget_bits, const PsychoFrame& psycho,
                                    const PredictorSearchSettings& search, const AdpcmRateConfig& config) {
    const std::size_t channels = subbands.channels();
    if (channels < 1 || channels > 5) throw std::invalid_argument("ADPCM rate allocator requires 1..5 channels");
    if (payload.subframes.size() != kAdpcmSubframes || psycho.subframes.size() != kAdpcmSubframes)
        throw std::invalid_argument("ADPCM rate allocator requires four subframes");
    if (config.min_residual_abits < kMinDirectAbits || config.max_residual_abits > kMaxDirectAbits ||
        config.min_residual_abits > config.max_residual_abits)
        throw std::invalid_argument("invalid ADPCM residual ABITS range");
    if (!(config.reduction_error_ratio > 0.0)) throw std::invalid_argument("invalid ADPCM reduction error ratio");
    if (!(config.final_mse_tolerance >= 0.0)) throw std::invalid_argument("invalid ADPCM final MSE tolerance");
    check_shapes(subbands, payload, psycho);

    const PrimaryAudioHeader& header = payload.header;
    const auto channel_count = static_cast<std::uint32_t>(channels);

    const std::uint32_t base = measure_payload_bits(payload);
    if (base > budget_bits) throw std::runtime_error("base payload exceeds ADPCM rate target");

    const CorePayload saved_payload = payload;

    std::vector<double> entering(kAdpcmHistoryPerChannel * channels, 0.0);
    if (use_carried_history && history.valid && history.values.size() == entering.size()) entering = history.values;

    for (CoreSubframe& sub : payload.subframes) {
        for (std::size_t c = 0; c < channels; ++c) {
            std::fill(sub.side.PMODE[c].begin(), sub.side.PMODE[c].end(), std::uint8_t{0});
            std::fill(sub.side.PVQ[c].begin(), sub.side.PVQ[c].end(), std::uint16_t{0});
        }
    }
    const AdpcmReconstruction baseline = reconstruct_adpcm_payload(subbands, payload, entering, psycho);
    const double d0 = baseline.distortion;

    // First pass: prediction where it lets a band drop to a cheaper ABITS.
    // It codes every band exactly as reconstruct_adpcm_payload would code the
    // resulting payload (same quantisers, taps and history chains), so its
    // codings make up the reconstruction directly.
    AdpcmReconstruction current = start_reconstruction(entering, channels);
    std::vector<double>& working = current.final_history;
    const PredictorConfig predictor_config{4, search.minimum_prediction_gain_db, kRidgeLoading};
    for (std::size_t s = 0; s < kAdpcmSubframes; ++s) {
        CoreSubframe& sub = payload.subframes[s];
        for (std::size_t c = 0; c < channels; ++c) {
            current.band_mse[s][c].fill(0.0);
            for (std::size_t b = 0; b < kAdpcmBands; ++b) {
                if (b >= header.VQSUB[c]) {
                    clear_uncoded_band(current, s, c, b);
                    continue;
                }
                const QuantizerChoice q = sub.quantizers[c][b];
                const std::uint8_t a0 = q.abits;
                const Block8 x = band_samples(subbands, s, c, b);
                const PredictionHistory h = history_at(working, c, b);
                current.entering_history[s][c][b] = h;
                // Unpredicted from the baseline's own entering history, the
                // coding is the baseline's (its codes still in the payload).
                const PredictionBlock8 r0 = same_history(h, baseline.entering_history[s][c][b])
                                                ? baseline_coding(baseline, sub, s, c, b)
                                                : encode_prediction_block8(x.data(), q, h, nullptr);

                // The candidates' savings cost(a0) - cost(a) - 12 fall strictly
                // as a rises, so the lowest qualifying ABITS has the largest
                // saving and wins outright: the search stops there.
                bool have_winner = false;
                ResidualScaleSearch winner;
                std::uint16_t winner_row = 0;
                // Without a cheaper candidate ABITS (a0 below 10 with the
                // defaults) the predictor could not be used: it is not designed.
                const bool has_candidate = a0 != 0 && config.min_residual_abits <= a0 &&
                                           band_cost(config.min_residual_abits) + kPvqIndexBits < band_cost(a0);
                if (has_candidate) {
                    const std::array<double, 12> window{h[3], h[2], h[1], h[0], x[0], x[1],
                                                        x[2], x[3], x[4], x[5], x[6], x[7]};
                    const SubbandPredictor predictor =
                        choose_subband_predictor(window.data(), 12, predictor_config, search.shortlist_size);
                    if (predictor.prediction_on) {
                        const std::uint32_t cost0 = band_cost(a0);
                        const std::uint8_t top = std::min(config.max_residual_abits, a0);
                        for (std::uint8_t a = config.min_residual_abits; a <= top && !have_winner; ++a) {
                            if (band_cost(a) + kPvqIndexBits >= cost0) break;
                            // Only an MSE within the ratio qualifies; a search that
                            // cannot reach it stops early.
                            const double ceiling = config.reduction_error_ratio * r0.mse;
                            const ResidualScaleSearch r = search_residual_scale_up_to(
                                x.data(), h, predictor.vq.coefficients.data(), a, ceiling);
                            if (!r.found || !(r.coding.mse <= ceiling)) continue;
                            have_winner = true;
                            winner = r;
                            winner_row = predictor.vq.index;
                        }
                    }
                }
                if (have_winner) {
                    sub.side.PMODE[c][b] = 1;
                    sub.side.PVQ[c][b] = winner_row;
                    set_quantizer(sub, c, b, winner.quantizer);
                    put_coding(sub, c, b, winner.coding);
                    store_history(working, c, b, winner.coding.history);
                    current.band_mse[s][c][b] = winner.coding.mse;
                } else {
                    sub.side.PMODE[c][b] = 0;
                    sub.side.PVQ[c][b] = 0;
                    put_coding(sub, c, b, r0);
                    store_history(working, c, b, r0.history);
                    current.band_mse[s][c][b] = r0.mse;
                }
            }
        }
        validate_subframe_side_info(sub.side, header, channel_count);
    }

    current.distortion = weighted_distortion(current, header, psycho);
    std::uint32_t bits = measure_payload_bits(payload);
    if (bits > base) throw std::runtime_error("prediction-aware ABITS pass increased payload");

    if (config.reinvest_saved_bits && static_cast<std::uint64_t>(bits) + 8 <= budget_bits) {
        bits = reinvest_saved_bits(subbands, payload, current, bits, budget_bits, psycho, config);
        current.distortion = weighted_distortion(current, header, psycho);
    }

    AdpcmRateResult result;
    if (bits <= base && bits <= budget_bits && current.distortion <= (1.0 + config.final_mse_tolerance) * d0) {
        history.values = current.final_history;
        history.valid = true;
        result.final_payload_bits = bits;
        result.adpcm_kept = true;
        return result;
    }
    payload = saved_payload;
    const AdpcmReconstruction restored = reconstruct_adpcm_payload(subbands, payload, entering, psycho);
    history.values = restored.final_history;
    history.valid = true;
    result.final_payload_bits = base;
    result.adpcm_kept = false;
    return result;
}

}  // namespace tq::dts
