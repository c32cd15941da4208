#include "ac3/planning/frame_plan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "ac3/alloc/bit_allocation.h"
#include "ac3/planning/coefficient_energies.h"
#include "ac3/planning/series_log.h"
#include "numeric/det_math.h"

namespace tq::ac3 {
namespace {

constexpr std::uint32_t k_min_endmant = 73;
constexpr std::uint32_t k_max_endmant = 253;
constexpr double k_silent_energy = 1e-24;
// Spectrum left above a channel's coded end: at most this much energy over
// the frame's six blocks. A full-scale sine's coefficients carry about 0.33
// a block, 2 a frame, so this is 110 dB under it: below the noise floor of
// 16-bit audio (about 1e-10 above 16 kHz), far above that of 24-bit audio,
// and absolute, so that a steady recording gets the same coded end whether
// a frame is loud or soft. (A share of the frame's own energy, even at
// -90 dB, moves the end of a band-limited 16-bit master with its loudness
// from frame to frame.)
constexpr double k_negligible_tail = 2e-11;
// Flatness from which D25, and then D45, are tried beside D15.
constexpr double k_d25_flatness = 0.08;
constexpr double k_d45_flatness = 0.25;

std::uint32_t round_down_to_grid(std::uint32_t end) {
    return k_min_endmant + (end - k_min_endmant) / 3 * 3;
}

// A non-finite square (NaN input) counts as no energy: its coefficient is
// coded as silence too (exponent 24, zero mantissa).
double energy(double x) {
    const double e = x * x;
    return std::isfinite(e) ? e : 0.0;
}

// The bandwidth a rate affords each channel: 9 kHz at 48 kbit/s a channel,
// 120 Hz more per kbit/s, up to 20.5 kHz from 144 kbit/s a channel.
constexpr double k_lowest_cutoff_hz = 9000.0;
constexpr double k_highest_cutoff_hz = 20500.0;

double bitrate_cutoff_hz(std::uint32_t bitrate_kbps, std::uint32_t fbw_channels) {
    const double cutoff =
        k_lowest_cutoff_hz + (double(bitrate_kbps) / std::max<std::uint32_t>(fbw_channels, 1) - 48.0) * 120.0;
    return std::clamp(cutoff, k_lowest_cutoff_hz, k_highest_cutoff_hz);
}

std::uint32_t bitrate_cap(std::uint32_t bitrate_kbps, std::uint32_t fbw_channels) {
    const double cutoff = bitrate_cutoff_hz(bitrate_kbps, fbw_channels);
    const double bins = std::ceil(cutoff / 93.75);
    const std::uint32_t cap = static_cast<std::uint32_t>(std::clamp(bins, double(k_min_endmant), double(k_max_endmant)));
    return round_down_to_grid(cap);
}

// The four rematrix bands of an uncoupled frame: coefficients [first, end).
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> k_rematrix_bands{
    {{13, 25}, {25, 37}, {37, 61}, {61, 253}}};

// Flatness of the channel's 253 energies: their geometric mean (each raised
// by `floor`) over their arithmetic mean, 0..1. It only decides which
// exponent strategies are tried, by the two thresholds above, so the sum
// of logs comes from series_log; its error (under 1e-12 a term, plus the
// rounding of the 253 additions, under 1e-8 in all) moves the flatness by a
// relative 1e-10 at most. Only a value within a relative 1e-6 of a threshold
// is computed again with the exact logarithm, and so every choice matches.
double spectral_flatness(const std::array<double, 253>& s, double e, double floor) {
    const auto flatness_from = [&](double log_sum) {
        const double geometric = dm::exp(log_sum / 253.0);
        return std::clamp(geometric / (floor + e / 253.0), 0.0, 1.0);
    };
    double log_sum = sum_of_series_logs(s.data(), s.size(), floor, selected_kernel());
    if (std::isfinite(log_sum)) {
        const double flatness = flatness_from(log_sum);
        const auto near = [&](double threshold) { return std::fabs(flatness - threshold) <= 1e-6 * threshold; };
        if (!near(k_d25_flatness) && !near(k_d45_flatness)) return flatness;
    }
    log_sum = 0.0;
    for (double v : s) log_sum += dm::log(v + floor);
    return flatness_from(log_sum);
}

// The last coefficient that carries anything a listener could hear: the
// highest k whose tail S[k] + ... + S[252] holds more than
// k_negligible_tail. Summed from the top, so a tail far below the bass is
// never the small difference of two large sums.
std::uint32_t last_audible(const std::array<double, 253>& s) {
    double tail = 0.0;
    for (std::uint32_t k = 253; k-- > 0;) {
        tail += s[k];
        if (tail > k_negligible_tail) return k;
    }
    return 0;
}

void check_endmant(std::uint32_t endmant) {
    if (endmant < k_min_endmant || endmant > k_max_endmant || (endmant - k_min_endmant) % 3 != 0) {
        throw std::runtime_error("invalid AC-3 FBW endmant");
    }
}

}  // namespace

FramePlan plan_bandwidth(std::span<const BlockAnalysis> blocks, std::uint32_t bitrate_kbps,
                         std::uint32_t fbw_channels, bool lfe_on, const CouplingPlan& coupling_plan) {
    FramePlan plan;
    plan_bandwidth(blocks, bitrate_kbps, fbw_channels, lfe_on, coupling_plan, plan);
    return plan;
}

void plan_bandwidth(std::span<const BlockAnalysis> blocks, std::uint32_t bitrate_kbps, std::uint32_t fbw_channels,
                    bool lfe_on, const CouplingPlan& coupling_plan, FramePlan& plan) {
    // A new plan, given the storage of the old one's vectors (each is
    // written in full below).
    FramePlan fresh;
    fresh.endmant = std::move(plan.endmant);
    fresh.chbwcod = std::move(plan.chbwcod);
    fresh.fine_snr = std::move(plan.fine_snr);
    fresh.exponent_strategies = std::move(plan.exponent_strategies);
    fresh.flatness = std::move(plan.flatness);
    fresh.coupling.sub_bands = std::move(plan.coupling.sub_bands);
    plan = std::move(fresh);
    plan.endmant.assign(fbw_channels, k_min_endmant);
    plan.chbwcod.assign(fbw_channels, 0);
    plan.fine_snr.assign(fbw_channels + (lfe_on ? 1 : 0), 0);
    plan.flatness.assign(fbw_channels, 0.0);
    for (auto& s : plan.exponent_strategies) s.assign(fbw_channels, 0);
    plan.coupling = coupling_plan;

    const std::uint32_t cap = bitrate_cap(bitrate_kbps, fbw_channels);
    const bool undo_rematrix = fbw_channels == 2 && !coupling_plan.enabled;
    std::vector<double> channel_energy(fbw_channels, 0.0);
    const DctKernel kernel = selected_kernel();
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
        std::array<double, 253> s{};
        for (const BlockAnalysis& block : blocks) {
            // The coefficients as coded, or with each flagged rematrix band
            // restored from the sum and difference.
            const double* row = block.coefficients[ch].data();
            std::array<double, 253> restored;
            bool any_flagged = false;
            for (std::size_t band = 0; band < k_rematrix_bands.size(); ++band) {
                any_flagged = any_flagged || (undo_rematrix && block.rematrix_flags[band]);
            }
            if (any_flagged) {
                std::copy(row, row + 253, restored.begin());
                const auto& sum = block.coefficients[0];
                const auto& difference = block.coefficients[1];
                for (std::size_t band = 0; band < k_rematrix_bands.size(); ++band) {
                    if (!block.rematrix_flags[band]) continue;
                    for (std::uint32_t k = k_rematrix_bands[band].first; k < k_rematrix_bands[band].second; ++k) {
                        restored[k] = ch == 0 ? sum[k] + difference[k] : sum[k] - difference[k];
                    }
                }
                row = restored.data();
            }
            add_energies(row, s.data(), s.size(), kernel);
        }
        double e = 0.0;
        for (double v : s) e += v;
        channel_energy[ch] = e;

        std::uint32_t end = k_min_endmant;
        if (e > k_silent_energy) {
            const double floor = (e / 253.0) * 1e-12 + 1e-30;
            plan.flatness[ch] = spectral_flatness(s, e, floor);

            end = std::max(std::min<std::uint32_t>(last_audible(s) + 13, k_max_endmant), k_min_endmant);
            end = round_down_to_grid(end);
        }
        plan.endmant[ch] = std::min(std::max(k_min_endmant, end), cap);
    }

    // A flagged top rematrix band is decoded only up to the narrower channel's
    // end; above it one channel would keep only half the sum or difference.
    // Code both channels to the wider end instead.
    if (undo_rematrix) {
        bool top_band_flagged = false;
        for (const BlockAnalysis& block : blocks) top_band_flagged = top_band_flagged || block.rematrix_flags[3] != 0;
        if (top_band_flagged) {
            const std::uint32_t wider = std::max(plan.endmant[0], plan.endmant[1]);
            plan.endmant[0] = wider;
            plan.endmant[1] = wider;
        }
    }
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
        check_endmant(plan.endmant[ch]);
        plan.chbwcod[ch] = chbwcod_for_end(plan.endmant[ch]);
    }

    double loudest = 0.0;
    for (double e : channel_energy) loudest = std::max(loudest, e);
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
        const double e = channel_energy[ch];
        if (loudest <= k_silent_energy || e <= k_silent_energy) continue;
        const double ratio = std::clamp(e / loudest, 0.0, 1.0);
        const double bias = std::round(6.0 * std::sqrt(ratio) + 2.0);
        plan.fine_snr[ch] = static_cast<std::uint8_t>(std::clamp(bias, 0.0, 8.0));
    }
    if (lfe_on) {
        double lfe_energy = 0.0;
        for (const BlockAnalysis& block : blocks) {
            for (unsigned k = 0; k < 7; ++k) lfe_energy += energy(block.lfe_coefficients[k]);
        }
        plan.fine_snr[fbw_channels] = lfe_energy > k_silent_energy ? 4 : 0;
    }
    if (coupling_plan.enabled) {
        for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
            plan.endmant[ch] = coupling_plan.begin_bin;
            plan.chbwcod[ch] = 0;
        }
    }
}

namespace {

// The smallest exponent of each coefficient 0..n-1 over a run of blocks.
using RunMinimum = std::array<std::uint8_t, 256>;

struct RunCost {
    std::uint32_t cost_bits = 0xFFFFFFFFu;
    std::uint8_t strategy = k_exp_d15;
};

// The cheapest strategy for a run of `runs` blocks whose smallest exponents
// are m: the mantissa bits of every block at csnroffst 30 and the channel's
// fine offset, plus the exponents sent once. The first of equal costs wins.
RunCost cheapest_strategy(const RunMinimum& m, std::uint32_t n, bool switched, std::uint32_t runs,
                          const FramePlan& plan, std::uint32_t channel, WeighedRuns* weighed = nullptr) {
    std::uint8_t candidates[3];
    unsigned count = 0;
    if (switched) {
        candidates[count++] = k_exp_d45;
    } else {
        candidates[count++] = k_exp_d15;
        if (plan.flatness[channel] >= k_d25_flatness) candidates[count++] = k_exp_d25;
        if (plan.flatness[channel] >= k_d45_flatness) candidates[count++] = k_exp_d45;
    }
    std::uint8_t strategies = 0;
    for (unsigned c = 0; c < count; ++c) strategies |= static_cast<std::uint8_t>(1u << candidates[c]);
    const std::uint8_t fine_snr = plan.fine_snr[channel];
    if (weighed != nullptr) {
        if (const WeighedRuns::Run* r = weighed->find(m, n, runs, fine_snr, strategies)) {
            return {r->cost_bits, r->strategy};
        }
    }
    const BitAllocParams params = encoder_bit_alloc_params(30, plan.fine_snr[channel]);
    const std::span<const std::uint8_t> raw(m.data(), n);
    std::array<std::uint8_t, 256> exponents;
    RunCost best;
    for (unsigned c = 0; c < count; ++c) {
        decode_exponent_set(raw, candidates[c], n, exponents);
        MantissaTally tally;
        tally.add(compute_masking_curve(std::span<const std::uint8_t>(exponents.data(), n), 0, n, params),
                  params.csnroffst, params.fsnroffst);
        const std::uint32_t cost = runs * tally.bits() + 7 * exponent_group_count(candidates[c], n) + 12;
        if (cost < best.cost_bits) best = {cost, candidates[c]};
    }
    if (weighed != nullptr) weighed->add({m, n, runs, fine_snr, strategies, best.cost_bits, best.strategy});
    return best;
}

}  // namespace

const WeighedRuns::Run* WeighedRuns::find(const std::array<std::uint8_t, 256>& minimum, std::uint32_t end,
                                          std::uint32_t blocks, std::uint8_t fine_snr, std::uint8_t strategies) const {
    for (const Run& r : runs_) {
        if (r.end == end && r.blocks == blocks && r.fine_snr == fine_snr && r.strategies == strategies &&
            std::memcmp(r.minimum.data(), minimum.data(), end) == 0) {
            return &r;
        }
    }
    return nullptr;
}

namespace {

bool any_switched(std::span<const BlockAnalysis> blocks, std::uint32_t channel, std::uint32_t first_block,
                  std::uint32_t end_block) {
    bool switched = false;
    for (std::uint32_t b = first_block; b < end_block; ++b) switched = switched || blocks[b].block_switch[channel] != 0;
    return switched;
}

}  // namespace

ExponentChoice choose_exponent_set(std::span<const BlockAnalysis> blocks, std::uint32_t channel,
                                   std::uint32_t first_block, std::uint32_t end_block, const FramePlan& plan) {
    const std::uint32_t n = plan.endmant[channel];
    RunMinimum m;
    m.fill(24);
    for (std::uint32_t b = first_block; b < end_block; ++b) {
        const auto& e = blocks[b].exponents[channel];
        for (std::uint32_t k = 0; k < n; ++k) m[k] = std::min(m[k], e[k]);
    }
    const RunCost run =
        cheapest_strategy(m, n, any_switched(blocks, channel, first_block, end_block), end_block - first_block, plan,
                          channel);
    ExponentChoice choice;
    choice.cost_bits = run.cost_bits;
    choice.set = prepare_exponent_set(std::span<const std::uint8_t>(m.data(), n), run.strategy, n);
    return choice;
}

bool short_run_end_is_a_choice(std::uint32_t bitrate_kbps, std::uint32_t fbw_channels) {
    const double cutoff = bitrate_cutoff_hz(bitrate_kbps, fbw_channels);
    return cutoff > k_lowest_cutoff_hz && cutoff < k_highest_cutoff_hz;
}

void plan_frame_exponents(std::span<BlockAnalysis> blocks, FramePlan& plan, std::uint32_t fbw_channels, bool lfe_on,
                          bool exponent_adaptation, std::uint32_t bitrate_kbps, bool separate_short_blocks,
                          ShortRunEnd short_run_end, WeighedRuns* weighed) {
    const bool adaptive =
        exponent_adaptation && !plan.coupling.enabled && fbw_channels <= 2 && bitrate_kbps >= 448;
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
        const std::uint32_t n = plan.endmant[ch];
        // Runs of short blocks coded to the top (ShortRunEnd): the block
        // after a switched block is coded as far, since its long transform
        // overlaps the onset, whose content above the cut (an abrupt click's
        // reaches 24 kHz) would otherwise come back spread over the quiet
        // before it. The bit allocation still leaves the coefficients it can
        // mask without bits. Where the rate caps the bandwidth lower, the
        // exponents and mantissas up to 20 kHz cost the onset's blocks
        // precision, more than the burst takes out at the lowest bandwidth
        // and more or less by the onset above it. (A coupled frame never
        // switches.)
        const bool to_top = short_run_end == ShortRunEnd::top ||
                            bitrate_cutoff_hz(bitrate_kbps, fbw_channels) >= k_highest_cutoff_hz;
        const std::uint32_t short_end =
            plan.coupling.enabled || !separate_short_blocks || !to_top ? n : k_max_endmant;
        const std::uint32_t longest = std::max(n, short_end);
        auto end_of = [&](std::uint32_t s) {
            return blocks[s].block_switch[ch] || blocks[s].after_short_block ? short_end : n;
        };
        // The run of blocks s..e-1 at index s * 6 + e - 1: its smallest
        // exponents (each run one block longer than the run s..e-2) and its
        // cost, each costed at most once.
        std::array<RunMinimum, 36> minimum;
        std::array<RunCost, 36> costs;
        std::array<bool, 36> costed{};
        auto run_minimum = [&](std::uint32_t s, std::uint32_t e) -> const RunMinimum& {
            RunMinimum& m = minimum[s * 6 + e - 1];
            const auto& exponents = blocks[e - 1].exponents[ch];
            if (e == s + 1) {
                m.fill(24);
                for (std::uint32_t k = 0; k < longest; ++k) m[k] = std::min<std::uint8_t>(24, exponents[k]);
            } else {
                const RunMinimum& shorter = minimum[s * 6 + e - 2];
                for (std::uint32_t k = 0; k < longest; ++k) m[k] = std::min(shorter[k], exponents[k]);
            }
            return m;
        };
        // A run of shared exponents never mixes long and short blocks. A
        // switched block holds an onset: blocks before it sharing its
        // exponents would have their quantisation noise set by the onset's
        // level, spreading over the whole run the pre-echo that the short
        // transforms keep out; and the two short transforms' spectrum, with
        // its coarser resolution, fits the long blocks after it no better.
        // So a run starts wherever the transform changes.
        std::array<bool, 7> starts_run{};
        starts_run[0] = true;
        for (std::uint32_t b = 1; b < 6; ++b) {
            starts_run[b] = separate_short_blocks && blocks[b].block_switch[ch] != blocks[b - 1].block_switch[ch];
        }
        // A frame whose first block follows the last frame's short block
        // codes that block alone up to the short runs' end: the rest start
        // a run of their own. Nothing weighs such a frame against another
        // coding, and a steady frame's one run would carry the top
        // coefficients through all six blocks (music at 640 kbit/s lost up
        // to 1.7 dB in a band to them).
        if (separate_short_blocks && short_end > n && blocks[0].after_short_block && !blocks[0].block_switch[ch]) {
            starts_run[1] = true;
        }
        auto may_run = [&](std::uint32_t s, std::uint32_t e) {
            for (std::uint32_t b = s + 1; b < e; ++b) {
                if (starts_run[b]) return false;
            }
            return true;
        };
        for (std::uint32_t s = 0; s < 6; ++s) {
            if (!adaptive && !starts_run[s]) continue;
            for (std::uint32_t e = s + 1; e <= 6; ++e) run_minimum(s, e);
        }
        auto cost = [&](std::uint32_t s, std::uint32_t e) -> const RunCost& {
            const std::uint32_t index = s * 6 + e - 1;
            if (!costed[index]) {
                costs[index] =
                    cheapest_strategy(minimum[index], end_of(s), any_switched(blocks, ch, s, e), e - s, plan, ch,
                                      weighed);
                costed[index] = true;
            }
            return costs[index];
        };
        // The fewest runs the frame may have (one, or one from each change
        // of transform on) and their cost.
        std::array<std::uint32_t, 6> forced;
        std::size_t forced_runs = 0;
        std::uint64_t forced_cost = 0;
        for (std::uint32_t s = 0; s < 6;) {
            std::uint32_t e = s + 1;
            while (e < 6 && !starts_run[e]) ++e;
            forced[forced_runs++] = s;
            forced_cost += cost(s, e).cost_bits;
            s = e;
        }
        std::array<std::uint64_t, 7> best{};
        std::array<bool, 7> reached{};
        std::array<std::uint32_t, 7> from{};
        reached[0] = true;
        if (adaptive) {
            for (std::uint32_t e = 1; e <= 6; ++e) {
                for (std::uint32_t s = 0; s < e; ++s) {
                    if (!reached[s] || !may_run(s, e)) continue;
                    const std::uint64_t total = best[s] + cost(s, e).cost_bits;
                    if (!reached[e] || total < best[e]) {
                        best[e] = total;
                        reached[e] = true;
                        from[e] = s;
                    }
                }
            }
        }
        std::array<std::uint32_t, 6> starts;  // run starts
        std::size_t runs = 0;
        if (adaptive && best[6] + 96 < forced_cost) {
            for (std::uint32_t e = 6; e > 0; e = from[e]) starts[runs++] = from[e];
            std::reverse(starts.begin(), starts.begin() + runs);
        } else {
            starts = forced;
            runs = forced_runs;
        }
        for (std::size_t r = 0; r < runs; ++r) {
            const std::uint32_t s = starts[r];
            const std::uint32_t e = r + 1 < runs ? starts[r + 1] : 6;
            const RunMinimum& m = minimum[s * 6 + e - 1];
            const std::uint32_t run_end = end_of(s);
            // Prepared in the run's first block, over the set it held
            // before (its storage reused), and copied to the others.
            ExponentSet& set = blocks[s].exponent_sets[ch];
            prepare_exponent_set(std::span<const std::uint8_t>(m.data(), run_end), cost(s, e).strategy, run_end, set);
            for (std::uint32_t b = s; b < e; ++b) plan.exponent_strategies[b][ch] = b == s ? set.strategy : 0;
            for (std::uint32_t b = s + 1; b < e; ++b) blocks[b].exponent_sets[ch] = set;
        }
    }
    if (plan.coupling.enabled) {
        std::array<std::uint8_t, 256> m;
        m.fill(24);
        // Block by block, so that each block's exponents are read in a row.
        for (const BlockAnalysis& block : blocks) {
            const std::uint8_t* e = block.cpl_exponents.data();
            for (std::uint32_t k = plan.coupling.begin_bin; k < plan.coupling.end_bin; ++k) m[k] = std::min(m[k], e[k]);
        }
        const ExponentSet set = prepare_coupling_exponent_set(m, plan.coupling.begin_bin, plan.coupling.end_bin);
        for (BlockAnalysis& block : blocks) block.cpl_exponent_set = set;
    }
    if (lfe_on) {
        std::array<std::uint8_t, 7> m;
        m.fill(24);
        for (unsigned k = 0; k < 7; ++k) {
            for (const BlockAnalysis& block : blocks) m[k] = std::min<std::uint8_t>(m[k], block.lfe_exponents[k]);
        }
        prepare_exponent_set(m, k_exp_d15, 7, blocks[0].lfe_exponent_set);
        for (std::size_t b = 1; b < blocks.size(); ++b) blocks[b].lfe_exponent_set = blocks[0].lfe_exponent_set;
    }
}

}  // namespace tq::ac3
