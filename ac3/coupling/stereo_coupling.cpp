/*
 * Decides whether a stereo pair of AC-3 blocks should share one coupling channel above the plan's
 * begin bin, and builds it. plan_stereo_coupling runs coupling_worthwhile, which couples every
 * block through apply_coupling and scores the result with coupling_model_error; if any test fails,
 * the plan is replaced by a default one. It then rematrixes the bins below the coupling range, or
 * below 253 without coupling, and extracts exponents from the final coefficients. It also stores
 * each block's coupled channel and coordinates. With reuse on, each block marks which channel's
 * coordinates differ from the block before.
 */
#include "ac3/coupling/stereo_coupling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tq::ac3 {
namespace {

// Energies at or below this count as silence, giving coordinate 0 or model error 0 instead of a
// division.
constexpr double k_tiny = 1e-30;
constexpr double k_largest_coordinate = 0.96875;  // (15 + 16) / 32 at exponent 0, master 0

// What (exponent, mantissa) decode to with master 0; a master m scales by 2^-3m.
const std::array<double, 256>& coordinate_values() {
    // Entry 16 e + q. Exponents 0..14 give a mantissa in [0.5, 0.96875] times 2^-e, so e 0 with q
    // 6 gives 22/32 = 0.6875. Exponent 15 gives q·2^-19, which starts at 0 and runs up to just
    // below e 14's smallest value, 16·2^-19.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int e = 0; e < 16; ++e) {
            for (int q = 0; q < 16; ++q) {
                t[e * 16 + q] = e == 15 ? (q / 16.0) * std::ldexp(1.0, -15) : ((q + 16) / 32.0) * std::ldexp(1.0, -e);
            }
        }
        return t;
    }();
    return table;
}

// The same 256 values in ascending order, each with its pair (16 e + q).
struct SortedCoordinate {
    double value;
    int pair;
};
const std::array<SortedCoordinate, 256>& sorted_coordinate_values() {
    static const std::array<SortedCoordinate, 256> sorted = [] {
        std::array<SortedCoordinate, 256> s{};
        const auto& table = coordinate_values();
        for (int pair = 0; pair < 256; ++pair) s[pair] = {table[pair], pair};
        std::sort(s.begin(), s.end(), [](const SortedCoordinate& a, const SortedCoordinate& b) {
            return a.value < b.value || (a.value == b.value && a.pair < b.pair);
        });
        return s;
    }();
    return sorted;
}

// The pair whose value (scaled by a power of two) is nearest to t by the
// relative squared error, the lowest pair among equals. The values are
// distinct and at least 2^-28 apart, so only the nearest one on each side of
// t can reach the smallest error; two on each side are compared.
int nearest_coordinate_pair(double t, double scale, double t_norm) {
    const auto& sorted = sorted_coordinate_values();
    // above is the first sorted value whose scaled value is not below t. At masters above 0 the
    // scaled maximum can lie below t, so above becomes the end and only the two largest values are
    // tried.
    const auto above = std::lower_bound(sorted.begin(), sorted.end(), t,
                                        [scale](const SortedCoordinate& c, double x) { return c.value * scale < x; });
    const std::ptrdiff_t at = above - sorted.begin();
    const std::ptrdiff_t first = std::max<std::ptrdiff_t>(at - 2, 0);
    const std::ptrdiff_t last = std::min<std::ptrdiff_t>(at + 2, 256);
    // 256 is not a valid pair and the error starts at infinity, so the first candidate is always
    // taken.
    int chosen = 256;
    double chosen_error = std::numeric_limits<double>::infinity();
    for (std::ptrdiff_t i = first; i < last; ++i) {
        // t_norm is the same for every candidate, so it does not change which one wins. Example at
        // scale 1 with t 0.7: pair 7 (0.71875) misses by 0.01875 and pair 6 (0.6875) by 0.0125, so
        // pair 6 is chosen.
        const double r = (sorted[i].value * scale - t) / t_norm;
        const double error = r * r;
        if (error < chosen_error || (error == chosen_error && sorted[i].pair < chosen)) {
            chosen_error = error;
            chosen = sorted[i].pair;
        }
    }
    return chosen;
}

struct ChannelSums {
    double lr = 0.0;
    double ll = 0.0;
    double rr = 0.0;
};

}  // namespace

std::uint8_t quantize_coupling_coordinates(std::span<const double> values, std::vector<CouplingCoordinate>& out) {
    const auto& table = coordinate_values();
    std::vector<CouplingCoordinate> best_set;
    double best_error = std::numeric_limits<double>::infinity();
    std::uint8_t best_master = 0;
    for (std::uint8_t m = 0; m < 4; ++m) {
        const double scale = std::ldexp(1.0, -3 * m);
        std::vector<CouplingCoordinate> set(values.size());
        double set_error = 0.0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Non-finite values are quantized as 0, and the clamp keeps the search inside the
            // coded range.
            const double v = std::isfinite(values[i]) ? values[i] : 0.0;
            const double t = std::clamp(v, 0.0, k_largest_coordinate);
            const double t_norm = std::max(t, 1e-9);
            const int chosen = nearest_coordinate_pair(t, scale, t_norm);
            set[i] = {static_cast<std::uint8_t>(chosen / 16), static_cast<std::uint8_t>(chosen % 16),
                      table[chosen] * scale};
            // The error is measured against the unclamped value, so a value that a master cannot
            // reach counts its full shortfall.
            const double r = (set[i].value - v) / std::max(v, 1e-6);
            set_error += r * r;
        }
        if (m == 0 || set_error < best_error) {
            best_error = set_error;
            best_master = m;
            best_set = std::move(set);
        }
    }
    out = std::move(best_set);
    return best_master;
}

// Per sub-band, folds the two channels into one coupled channel scaled by 1/8. Each channel's
// coordinate is 1/8 of the square root of its energy over the coupled energy, so 8 · coordinate ·
// coupled restores the band's energy. Example: with right equal to left, coupled is left/4, the
// energy ratio is 16 and the coordinate is 0.5. Only sub-band bins of coupled_out are written.
CouplingCoordinates apply_coupling(const Coefficients256& left, const Coefficients256& right,
                                   Coefficients256& coupled_out, const CouplingPlan& plan) {
    if (!plan.enabled) throw std::runtime_error("coupling requested with disabled plan");
    CouplingCoordinates result;
    std::array<std::vector<double>, 2> raw;
    for (const auto& [first, end] : plan.sub_bands) {
        double d = 0.0;
        for (std::uint32_t k = first; k < end; ++k) d += left[k] * right[k];
        // A negative band dot product sets the phase flag and subtracts right instead, so
        // anti-phase channels do not cancel.
        const bool opposite = d < 0.0;
        const double sign = opposite ? -1.0 : 1.0;
        result.phase_flags.push_back(opposite);
        double ec = 0.0;
        double el = 0.0;
        double er = 0.0;
        for (std::uint32_t k = first; k < end; ++k) {
            const double c = (left[k] + sign * right[k]) * 0.125;
            coupled_out[k] = c;
            ec += c * c;
            el += left[k] * left[k];
            er += right[k] * right[k];
        }
        raw[0].push_back(ec > k_tiny ? std::sqrt(el / ec) * 0.125 : 0.0);
        raw[1].push_back(ec > k_tiny ? std::sqrt(er / ec) * 0.125 : 0.0);
    }
    for (int ch = 0; ch < 2; ++ch) result.master[ch] = quantize_coupling_coordinates(raw[ch], result.coordinates[ch]);
    return result;
}

// Rebuilds each channel from the quantized coordinates and returns the squared reconstruction
// error over the sub-bands divided by their energy, or 0 for silence. It throws unless the plan is
// enabled and each list has one entry per sub-band.
double coupling_model_error(const Coefficients256& left, const Coefficients256& right,
                            const Coefficients256& coupled, const CouplingCoordinates& coordinates,
                            const CouplingPlan& plan) {
    const std::size_t bands = plan.sub_bands.size();
    if (!plan.enabled || coordinates.coordinates[0].size() != bands || coordinates.coordinates[1].size() != bands ||
        coordinates.phase_flags.size() != bands) {
        throw std::runtime_error("invalid coupling model-error inputs");
    }
    double err = 0.0;
    double energy = 0.0;
    for (std::size_t s = 0; s < bands; ++s) {
        // The phase flag inverts only the right channel in a decoder.
        const double gl = 8.0 * coordinates.coordinates[0][s].value;
        double gr = 8.0 * coordinates.coordinates[1][s].value;
        if (coordinates.phase_flags[s]) gr = -gr;
        for (std::uint32_t k = plan.sub_bands[s].first; k < plan.sub_bands[s].second; ++k) {
            const double el = left[k] - coupled[k] * gl;
            const double er = right[k] - coupled[k] * gr;
            err += el * el + er * er;
            energy += left[k] * left[k] + right[k] * right[k];
        }
    }
    return energy > k_tiny ? err / energy : 0.0;
}

// Works on four fixed bands (bins 13..24, 25..36, 37..60, 61..252), each cut at end. A band is
// flagged, and its channels are replaced by half their sum and half their difference, when the
// smaller of those two energies is below the smaller channel energy. Example: end 37 skips bands 2
// and 3. Identical channels give zero difference, so the band is flagged and right becomes 0.
std::array<std::uint8_t, 4> apply_rematrixing(Coefficients256& left, Coefficients256& right, std::uint32_t end) {
    static constexpr std::uint32_t k_starts[4] = {13, 25, 37, 61};
    static constexpr std::uint32_t k_ends[4] = {25, 37, 61, 253};
    std::array<std::uint8_t, 4> flags{0, 0, 0, 0};
    for (int band = 0; band < 4; ++band) {
        const std::uint32_t first = k_starts[band];
        const std::uint32_t last = std::min({k_ends[band], end, 253u});
        if (first >= last) continue;
        double ll = 0.0, rr = 0.0, diff = 0.0, sum = 0.0;
        for (std::uint32_t k = first; k < last; ++k) {
            ll += left[k] * left[k];
            rr += right[k] * right[k];
            diff += (left[k] - right[k]) * (left[k] - right[k]);
            sum += (left[k] + right[k]) * (left[k] + right[k]);
        }
        if (std::min(ll, rr) > std::min(diff, sum)) {
            flags[band] = 1;
            for (std::uint32_t k = first; k < last; ++k) {
                const double l = left[k];
                const double r = right[k];
                left[k] = (l + r) / 2.0;
                right[k] = (l - r) / 2.0;
            }
        }
    }
    return flags;
}

namespace {

// A block's coupling channel and coordinates as apply_coupling makes them.
struct BlockCoupling {
    Coefficients256 coupled{};
    CouplingCoordinates coordinates;
};

// Steps 2 to 6 of the coupling decision: every test that can turn it off.
// Where it gets that far, each block's coupling is made into `made`.
bool coupling_worthwhile(std::span<BlockAnalysis> blocks, const CouplingPlan& plan, std::uint32_t bitrate_kbps,
                         std::vector<BlockCoupling>& made) {
    // A block with block_switch set in either channel refuses coupling outright.
    for (const BlockAnalysis& block : blocks) {
        if (block.block_switch[0] || block.block_switch[1]) return false;
    }
    ChannelSums total;
    for (const BlockAnalysis& block : blocks) {
        const auto& l = block.coefficients[0];
        const auto& r = block.coefficients[1];
        for (std::uint32_t k = plan.begin_bin; k < plan.end_bin; ++k) {
            total.lr += l[k] * r[k];
            total.ll += l[k] * l[k];
            total.rr += r[k] * r[k];
        }
    }
    // The negated comparisons also refuse NaN sums. With no blocks both energies are 0, so
    // coupling is refused here.
    if (!(total.ll > k_tiny) || !(total.rr > k_tiny)) return false;
    if (!(std::fabs(total.lr) / std::sqrt(total.ll * total.rr) >= 0.55)) return false;

    double weighted_error = 0.0;
    double energy = 0.0;
    double sum_both = 0.0;
    double sum_min = 0.0;
    std::vector<ChannelSums> bands(plan.sub_bands.size());
    // made is filled before the remaining tests, so it can hold couplings even when a later test
    // refuses; it is only used when this returns true.
    made.assign(blocks.size(), BlockCoupling{});
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& l = blocks[b].coefficients[0];
        const auto& r = blocks[b].coefficients[1];
        Coefficients256& coupled = made[b].coupled;
        made[b].coordinates = apply_coupling(l, r, coupled, plan);
        const CouplingCoordinates& coordinates = made[b].coordinates;
        const double e_b = coupling_model_error(l, r, coupled, coordinates, plan);
        double energy_b = 0.0;
        for (std::size_t s = 0; s < plan.sub_bands.size(); ++s) {
            for (std::uint32_t k = plan.sub_bands[s].first; k < plan.sub_bands[s].second; ++k) {
                energy_b += l[k] * l[k] + r[k] * r[k];
                const double plus = (l[k] + r[k]) * (l[k] + r[k]);
                const double minus = (l[k] - r[k]) * (l[k] - r[k]);
                sum_both += plus + minus;
                sum_min += std::min(plus, minus);
                bands[s].lr += l[k] * r[k];
                bands[s].ll += l[k] * l[k];
                bands[s].rr += r[k] * r[k];
            }
        }
        energy += energy_b;
        weighted_error += energy_b * e_b;
    }
    if (energy > k_tiny && weighted_error / energy > 0.125) return false;

    // Each sub-band's absolute correlation, weighted by its energy, must average at least 0.95.
    // Bands silent in either channel are left out, and if every band is, coupling is refused.
    double w = 0.0;
    double a = 0.0;
    for (const ChannelSums& s : bands) {
        const double norm = std::sqrt(s.ll * s.rr);
        if (!(norm > k_tiny)) continue;
        w += s.ll + s.rr;
        a += std::fabs(s.lr / norm) * (s.ll + s.rr);
    }
    if (!(w > k_tiny) || !(a / w >= 0.95)) return false;
    // At 256 kbps and above, coupling is refused when over 98% of the energy lies in the sum alone
    // or the difference alone. Example: identical channels pass every earlier test with zero model
    // error, but their sum_min is 0.
    if (bitrate_kbps >= 256 && sum_both > k_tiny && sum_min / sum_both < 0.02) return false;
    return true;
}

// Compares one channel's master and each band's exponent and mantissa. A differing band count also
// counts as different, and phase flags are not compared.
bool same_coordinates(const CouplingCoordinates& a, const CouplingCoordinates& b, int ch) {
    if (a.master[ch] != b.master[ch] || a.coordinates[ch].size() != b.coordinates[ch].size()) return false;
    for (std::size_t s = 0; s < a.coordinates[ch].size(); ++s) {
        if (a.coordinates[ch][s].exponent != b.coordinates[ch][s].exponent ||
            a.coordinates[ch][s].mantissa != b.coordinates[ch][s].mantissa) {
            return false;
        }
    }
    return true;
}

}  // namespace

CouplingPlan plan_stereo_coupling(std::span<BlockAnalysis> blocks, std::uint32_t bitrate_kbps, bool coupling,
                                  bool coordinate_reuse) {
    CouplingPlan plan(bitrate_kbps, coupling);
    // The decision couples every block to judge it: where it couples, those
    // are the blocks' couplings (rematrixing below changes only the bins
    // under the coupling range, which coupling does not read).
    std::vector<BlockCoupling> made;
    if (plan.enabled && !coupling_worthwhile(blocks, plan, bitrate_kbps, made)) plan = CouplingPlan{};

    // Rematrixing stops where coupling begins.
    const std::uint32_t rematrix_end = plan.enabled ? plan.begin_bin : 253;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        BlockAnalysis& block = blocks[b];
        // Sum and difference only of coefficients of one transform: a long
        // and a short pair's coefficients at one index are not the same sound.
        block.rematrix_flags = {0, 0, 0, 0};
        if (block.block_switch[0] == block.block_switch[1]) {
            block.rematrix_flags = apply_rematrixing(block.coefficients[0], block.coefficients[1], rematrix_end);
        }
        // Exponents are taken after rematrixing so they describe the coefficients that are coded.
        block.exponents[0] = extract_exponents(block.coefficients[0]);
        block.exponents[1] = extract_exponents(block.coefficients[1]);
        if (plan.enabled) {
            block.cpl_coefficients = made[b].coupled;
            block.cpl_coordinates = std::move(made[b].coordinates);
            const Exponents256 e = extract_exponents(block.cpl_coefficients);
            block.cpl_exponents.assign(e.begin(), e.end());
        }
    }
    // Reached only with at least one block, because with none the correlation test refuses
    // coupling. Block 0 always sends new coordinates, and a later block reuses a channel's
    // coordinates only when they match the previous block exactly.
    if (plan.enabled && coordinate_reuse) {
        blocks[0].cpl_new_coordinates = {1, 1};
        for (std::size_t b = 1; b < blocks.size(); ++b) {
            const CouplingCoordinates& previous = blocks[b - 1].cpl_coordinates;
            BlockAnalysis& block = blocks[b];
            for (int ch = 0; ch < 2; ++ch) {
                block.cpl_new_coordinates[ch] = same_coordinates(block.cpl_coordinates, previous, ch) ? 0 : 1;
            }
            // When the phase flags change but both channels would reuse, channel 1 is made to send
            // new coordinates, so a flag change is never marked as full reuse.
            if (block.cpl_coordinates.phase_flags != previous.phase_flags && block.cpl_new_coordinates[0] == 0 &&
                block.cpl_new_coordinates[1] == 0) {
                block.cpl_new_coordinates[1] = 1;
            }
        }
    }
    return plan;
}

}  // namespace tq::ac3
