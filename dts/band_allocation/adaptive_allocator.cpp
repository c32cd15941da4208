#include "dts/band_allocation/adaptive_allocator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "dts/band_allocation/allocation_bits.h"
#include "dts/band_allocation/upgrade_candidates.h"
#include "dts/bitstream/payload_writer.h"
#include "dts/bitstream/primary_header_writer.h"
#include "numeric/det_math.h"

namespace tq::dts {
namespace {

constexpr std::uint32_t kBandSamples = SubbandFrameView::kSlotsPerSubframe;  // 8
constexpr double kTinyError = 1e-30;
// The smallest step: a coded band one ABITS up, one more bit per code.
constexpr std::uint32_t kFewestExtraBits = kCodesPerSubband;

using BandSamples = std::array<double, kBandSamples>;

void check_config(std::size_t channels, const AdaptiveAllocConfig& config) {
    if (channels < 1 || channels > kMaxPrimaryChannels)
        throw std::invalid_argument("adaptive allocation requires 1..5 channels");
    if (config.min_abits < kMinDirectAbits || config.max_abits > kMaxDirectAbits ||
        config.min_abits > config.max_abits)
        throw std::invalid_argument("adaptive ABITS range must be 8..26");
    if (!(config.relative_silence_floor >= 0.0 && config.relative_silence_floor < 1.0))
        throw std::invalid_argument("invalid relative silence floor");
    if (!(config.high_band_weight > 0.0 && config.high_band_weight <= 1.0))
        throw std::invalid_argument("invalid high-band weight");
    if (!(config.channel_fairness >= 0.0 && config.channel_fairness <= 2.0))
        throw std::invalid_argument("invalid channel fairness strength");
}

void check_psycho_shape(const PsychoFrame& psycho, std::size_t channels) {
    if (psycho.subframes.size() != kAdaptiveSubframes)
        throw std::invalid_argument("psycho override must contain 4 subframes");
    for (const PsychoSubframe& sub : psycho.subframes)
        if (sub.size() != channels) throw std::invalid_argument("psycho override channel count mismatch");
}

// The high-band rule: full weight up to this band, then a straight line down
// to the config's high_band_weight at the last band (31).
constexpr std::uint32_t kLastFullWeightBand = 20;
constexpr double kWeightSlopeBands = static_cast<double>(kAdaptiveBands - 1 - kLastFullWeightBand);  // 11

double high_band_rule_weight(std::uint32_t band, double high_band_weight) {
    if (band <= kLastFullWeightBand) return 1.0;
    return 1.0 + (static_cast<double>(band) - static_cast<double>(kLastFullWeightBand)) / kWeightSlopeBands *
                     (high_band_weight - 1.0);
}

// One band of the frame in the search: its place, its record in the result
// and its samples side by side.
struct SearchBand {
    BandSamples samples;
    BandAllocation* state;
    std::uint32_t subframe;
    std::uint32_t channel;
    std::uint32_t band;
    bool bounded;  // on the heap search's heap with its bound
};

// The search's storage, kept from frame to frame so that a frame allocates
// nothing once the largest frame has been seen.
struct SearchStorage {
    std::vector<SearchBand> bands;
    UpgradeHeap heap;
    // The heap search's guess at the priority where its next frame will
    // stop: that of the last step the previous frame took (see
    // run_heap_search).
    double defer_below = 0.0;
};

SearchStorage& search_storage() {
    thread_local SearchStorage storage;
    return storage;
}

// The working state of one allocation: the result being built, each band's
// samples side by side, and the bits spent. Bands are numbered flat,
// i = (s x channels + c) x 32 + b, so that ascending i is the (subframe,
// channel, band) order of the tie rule.
class AllocationSearch {
public:
    AllocationSearch(AdaptiveAllocation& result, const SubbandFrameView& subbands, const PsychoFrame& psycho,
                     const AdaptiveAllocConfig& config, std::vector<SearchBand>& bands)
        : result_(result), config_(config), channels_(static_cast<std::uint32_t>(subbands.channels())),
          bands_(bands) {
        bands_.resize(std::size_t{kAdaptiveSubframes} * channels_ * kAdaptiveBands);
        double largest_rms = 0.0;
        for (std::uint32_t s = 0; s < kAdaptiveSubframes; ++s) {
            for (std::uint32_t c = 0; c < channels_; ++c) {
                for (std::uint32_t b = 0; b < kAdaptiveBands; ++b) {
                    SearchBand& flat = bands_[index(s, c, b)];
                    flat.subframe = s;
                    flat.channel = c;
                    flat.band = b;
                    flat.bounded = false;
                    flat.state = &band_at(s, c, b);
                    BandSamples& x = flat.samples;
                    double sum = 0.0, peak = 0.0;
                    for (std::uint32_t i = 0; i < kBandSamples; ++i) {
                        x[i] = subbands.at(c, s * kBandSamples + i, b);
                        sum += x[i] * x[i];
                        peak = std::max(peak, std::fabs(x[i]));
                    }
                    BandAllocation& band = *flat.state;
                    const double mean_square = sum * (1.0 / kBandSamples);  // exactly 0.125
                    band.rms = std::sqrt(mean_square);
                    band.peak = peak;
                    band.current_mse = mean_square;
                    band.weight = result.psycho_weighting ? psycho.subframes[s][c][b].perceptual_weight
                                                          : high_band_rule_weight(b, config.high_band_weight);
                    if (band.rms > largest_rms) largest_rms = band.rms;
                }
            }
        }
        silence_floor_ = largest_rms * config.relative_silence_floor;
    }

    std::uint32_t channels() const { return channels_; }
    std::size_t band_count() const { return bands_.size(); }

    std::optional<AdaptiveUpgrade> candidate(std::size_t i, double channel_factor) const {
        const SearchBand& band = bands_[i];
        return make_band_upgrade(*band.state, band.samples.data(), silence_floor_, config_, band.subframe,
                                 band.channel, band.band, channel_factor);
    }

    // The band's next step for the heap search: its candidate, or its
    // bound (the band is then bounded until settled) when a rough measure of
    // the bound lies below `defer_below` and the bound is sound. Which bands
    // wait with their bound changes nothing in the search's result, only
    // how many quantisers are tried.
    std::optional<AdaptiveUpgrade> next_step(std::size_t i, double defer_below) {
        SearchBand& band = bands_[i];
        band.bounded = false;
        const BandAllocation& state = *band.state;
        const double rough = (state.rms * state.rms * 1e-15 + state.current_mse) * state.weight *
                             (1.0 / kFewestExtraBits);
        if (!(rough < defer_below)) return candidate(i, 1.0);
        const std::optional<UpgradeBound> bound = bound_band_upgrade(state, silence_floor_, config_, band.subframe,
                                                                      band.channel, band.band, 1.0);
        if (!bound) return std::nullopt;
        if (!bound->sound) return candidate(i, 1.0);
        band.bounded = true;
        return bound->upgrade;
    }
    bool bounded(std::size_t i) const { return bands_[i].bounded; }
    // The candidate of a bounded band.
    std::optional<AdaptiveUpgrade> settle(std::size_t i) {
        bands_[i].bounded = false;
        return candidate(i, 1.0);
    }

    std::uint32_t bits_left() const { return result_.budget_bits - result_.used_bits; }

    bool fits(const AdaptiveUpgrade& up) const {
        return std::uint64_t{result_.used_bits} + up.extra_bits <= result_.budget_bits;
    }

    void apply(const AdaptiveUpgrade& up) {
        BandAllocation& band = band_at(up.subframe, up.channel, up.band);
        band.quantizer = up.quantizer;
        band.current_mse = up.new_mse;
        result_.used_bits += up.extra_bits;
    }

    std::size_t index_of(const AdaptiveUpgrade& up) const { return index(up.subframe, up.channel, up.band); }

    const BandAllocation& band(std::size_t i) const { return *bands_[i].state; }

    // Per channel, the sum of weight x current MSE over subframes, then bands.
    std::vector<double> channel_distortions() const {
        std::vector<double> d(channels_, 0.0);
        for (std::uint32_t c = 0; c < channels_; ++c)
            for (std::uint32_t s = 0; s < kAdaptiveSubframes; ++s)
                for (const BandAllocation& band : result_.subframes[s][c]) d[c] += band.weight * band.current_mse;
        return d;
    }

private:
    std::size_t index(std::uint32_t s, std::uint32_t c, std::uint32_t b) const {
        return (std::size_t{s} * channels_ + c) * kAdaptiveBands + b;
    }
    BandAllocation& band_at(std::uint32_t s, std::uint32_t c, std::uint32_t b) { return result_.subframes[s][c][b]; }
    const BandAllocation& band_at(std::uint32_t s, std::uint32_t c, std::uint32_t b) const {
        return result_.subframes[s][c][b];
    }

    AdaptiveAllocation& result_;
    const AdaptiveAllocConfig& config_;
    std::uint32_t channels_;
    std::vector<SearchBand>& bands_;
    double silence_floor_ = 0.0;
};

// Every band's next step on one heap; each band has at most one entry, so
// nothing on it is ever stale. A step that does not fit now never will (used
// bits only grow), so it is dropped for good.
//
// Most bands end the frame with a candidate that is never taken. A band whose
// step looks to lie below where the frame will stop (the last step of the
// previous frame) therefore enters with its bound instead (bound_band_upgrade:
// the right extra bits, a priority no lower than its own); only when that
// reaches the top and fits is the quantiser tried, and the real candidate
// takes its place and goes down to where it belongs. Every entry on the heap
// stands no lower than the candidate it stands for, so a real candidate on
// top is the one the full search would take: the steps are the same, in the
// same order, whichever bands wait with their bound. A wrong guess costs
// time, never a different result.
void run_heap_search(AllocationSearch& search, SearchStorage& storage) {
    UpgradeHeap& heap = storage.heap;
    const double defer_below = storage.defer_below;
    double last_taken = 0.0;
    heap.clear();
    heap.reserve(search.band_count());
    for (std::size_t i = 0; i < search.band_count(); ++i)
        if (const std::optional<AdaptiveUpgrade> up = search.next_step(i, defer_below)) heap.push(*up);
    while (!heap.empty()) {
        // Every step costs at least 8 bits (one more bit for each of a
        // band's 8 codes); with fewer left nothing on the heap can fit.
        if (search.bits_left() < kFewestExtraBits) break;
        const AdaptiveUpgrade& top = heap.top();
        if (!search.fits(top)) {
            heap.pop();
            continue;
        }
        const std::size_t i = search.index_of(top);
        if (search.bounded(i)) {
            if (const std::optional<AdaptiveUpgrade> up = search.settle(i))
                heap.update_top(*up);
            else
                heap.pop();
            continue;
        }
        search.apply(top);
        last_taken = top.priority;
        // The band's next step takes the place of the one just taken.
        if (const std::optional<AdaptiveUpgrade> next = search.next_step(i, defer_below))
            heap.replace_top(*next);
        else
            heap.pop();
    }
    storage.defer_below = last_taken;
}

// Channel factors of the fairness rule: channels whose share of their
// starting distortion is above the mean get more, within 0.25..4 before the
// power.
void update_channel_factors(const AllocationSearch& search, const std::vector<double>& start_distortion,
                            double fairness, std::vector<double>& factors) {
    const std::vector<double> now = search.channel_distortions();
    std::vector<double> ratio(factors.size(), 0.0);
    double sum = 0.0;
    std::uint32_t counted = 0;
    for (std::size_t c = 0; c < factors.size(); ++c) {
        if (start_distortion[c] > kTinyError) {
            ratio[c] = now[c] / start_distortion[c];
            sum += ratio[c];
            ++counted;
        }
    }
    if (counted == 0) return;
    const double mean = sum / counted;
    if (!(mean > kTinyError)) return;
    for (std::size_t c = 0; c < factors.size(); ++c)
        if (start_distortion[c] > kTinyError)
            factors[c] = dm::pow(std::min(std::max(ratio[c] / mean, 0.25), 4.0), fairness);
}

// Every step looks at every band's candidate with its channel's factor and
// takes the first in the candidate order. A band's candidate at factor 1
// changes only when that band is upgraded, and the factor only scales its
// priority, so the candidates are kept and only the priorities recomputed.
void run_scan_search(AllocationSearch& search, const std::vector<double>& start_distortion, double fairness) {
    std::vector<std::optional<AdaptiveUpgrade>> candidates(search.band_count());
    for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i] = search.candidate(i, 1.0);
    std::vector<double> factors(search.channels(), 1.0);
    const bool fair = fairness > 0.0 && search.channels() > 1;
    for (;;) {
        if (fair) update_channel_factors(search, start_distortion, fairness, factors);
        std::optional<AdaptiveUpgrade> best;
        std::size_t best_index = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::optional<AdaptiveUpgrade>& up = candidates[i];
            if (!up || !search.fits(*up)) continue;
            const double k = factors[up->channel];
            double priority = up->priority;
            if (k != 1.0) {
                const BandAllocation& band = search.band(i);
                const double gain = std::max(band.current_mse - up->new_mse, 0.0);
                priority = upgrade_priority(band.rms, gain, k, band.weight, up->extra_bits);
                if (!std::isfinite(priority)) continue;
            }
            if (!best || priority > best->priority) {
                best = *up;
                best->priority = priority;
                best_index = i;
            }
        }
        if (!best) return;
        search.apply(*best);
        candidates[best_index] = search.candidate(best_index, 1.0);
    }
}

}  // namespace

AdaptiveAllocation run_adaptive_allocator(const SubbandFrameView& subbands, std::uint32_t budget_bits,
                                          const AdaptiveTuning& tuning, const PsychoFrame* psycho) {
    const AdaptiveAllocConfig& config = tuning.alloc;
    const std::size_t channel_count = subbands.channels();
    check_config(channel_count, config);
    const auto channels = static_cast<std::uint32_t>(channel_count);

    PsychoFrame own_psycho;
    if (psycho == nullptr) {
        own_psycho = analyze_psycho_without_history(subbands, tuning.psycho);
        psycho = &own_psycho;
    }
    check_psycho_shape(*psycho, channel_count);

    AdaptiveAllocation result;
    result.header = adaptive_allocation_header(channels);
    result.subframes = init_band_allocations(kAdaptiveSubframes, channels);
    result.budget_bits = budget_bits;
    result.psycho_weighting = config.psycho_weighting == 1;

    SearchStorage& storage = search_storage();
    AllocationSearch search(result, subbands, *psycho, config, storage.bands);

    result.used_bits = count_allocation_bits(result);
    if (budget_bits < result.used_bits)
        throw std::runtime_error("target payload budget is smaller than DTS side information");

    const bool scan = config.channel_fairness != 0.0 || config.scan_search;
    if (scan)
        run_scan_search(search, search.channel_distortions(), config.channel_fairness);
    else
        run_heap_search(search, storage);

    PsychoBandMse mse(kAdaptiveSubframes, std::vector<std::vector<double>>(channels));
    result.coded_bands = 0;
    result.weighted_error = 0.0;
    for (std::uint32_t s = 0; s < kAdaptiveSubframes; ++s) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            mse[s][c].reserve(kAdaptiveBands);
            for (const BandAllocation& band : result.subframes[s][c]) {
                if (band.quantizer.abits > 0) ++result.coded_bands;
                result.weighted_error += band.weight * band.current_mse;
                mse[s][c].push_back(band.current_mse);
            }
        }
    }
    result.perceptual_error = psycho_weighted_error(*psycho, mse);

    if (count_allocation_bits(result) != result.used_bits)
        throw std::runtime_error("adaptive bit accounting mismatch");
    return result;
}

AdaptiveAllocation allocate_adaptive_bits(const SubbandFrameView& subbands, std::uint32_t budget_bits,
                                          const AdaptiveTuning& tuning) {
    return run_adaptive_allocator(subbands, budget_bits, tuning, nullptr);
}

AdaptiveAllocation allocate_adaptive_bits_with_psycho(const SubbandFrameView& subbands, std::uint32_t budget_bits,
                                                      const PsychoFrame& psycho, const AdaptiveTuning& tuning) {
    return run_adaptive_allocator(subbands, budget_bits, tuning, &psycho);
}

}  // namespace tq::dts
