#include "dts/band_allocation/upgrade_candidates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "dts/bitstream/payload_writer.h"
#include "dts/bitstream/side_info_writer.h"

namespace tq::dts {
namespace {

constexpr std::uint32_t kBandSamples = SubbandFrameView::kSlotsPerSubframe;  // 8

}  // namespace

QuantizerChoice choose_quantizer_at(const double* samples, std::uint32_t n, std::uint8_t abits) {
    return choose_baseline_quantizer(samples, n, abits, abits);
}

std::uint32_t band_payload_bits(std::uint8_t abits) {
    if (abits == 0) return 0;
    return kCodesPerSubband * nfe_code_bits(abits) + side_info_bits::kScaleShuff5;
}

double upgrade_priority(double rms, double gain, double channel_factor, double weight, std::uint32_t extra_bits) {
    return (rms * rms * 1e-15 + gain) * (channel_factor * weight) / static_cast<double>(extra_bits);
}

namespace {

// The next ABITS of a band that has one: current + 1, or min_abits when
// uncoded; 0 for none (silent, without a peak, or at max_abits).
std::uint8_t next_abits(const BandAllocation& state, double silence_floor, const AdaptiveAllocConfig& config) {
    if (state.rms <= silence_floor || state.peak <= 1e-18) return 0;
    const std::uint8_t current = state.quantizer.abits;
    const std::uint32_t next = current == 0 ? config.min_abits : current + 1u;
    return next > config.max_abits ? 0 : static_cast<std::uint8_t>(next);
}

}  // namespace

std::optional<UpgradeBound> bound_band_upgrade(const BandAllocation& state, double silence_floor,
                                               const AdaptiveAllocConfig& config, std::uint32_t subframe,
                                               std::uint32_t channel, std::uint32_t band, double channel_factor) {
    const std::uint8_t next = next_abits(state, silence_floor, config);
    if (next == 0) return std::nullopt;
    UpgradeBound bound;
    AdaptiveUpgrade& up = bound.upgrade;
    up.subframe = subframe;
    up.channel = channel;
    up.band = band;
    up.extra_bits = band_payload_bits(next) - band_payload_bits(state.quantizer.abits);
    up.priority = upgrade_priority(state.rms, state.current_mse, channel_factor, state.weight, up.extra_bits);
    bound.sound = state.current_mse >= 0.0 && channel_factor * state.weight >= 0.0 && std::isfinite(up.priority);
    return bound;
}

std::optional<AdaptiveUpgrade> make_band_upgrade(const BandAllocation& state, const double* samples,
                                                 double silence_floor, const AdaptiveAllocConfig& config,
                                                 std::uint32_t subframe, std::uint32_t channel, std::uint32_t band,
                                                 double channel_factor) {
    const std::uint8_t next = next_abits(state, silence_floor, config);
    if (next == 0) return std::nullopt;
    const std::uint8_t current = state.quantizer.abits;

    AdaptiveUpgrade up;
    up.subframe = subframe;
    up.channel = channel;
    up.band = band;
    // The record's peak is the samples' largest |x|, as choose_quantizer_at
    // would measure it.
    up.quantizer = choose_baseline_quantizer_for_peak(state.peak, next, next);
    if (up.quantizer.abits == 0) {
        double sum = 0.0;
        for (std::uint32_t i = 0; i < kBandSamples; ++i) sum += samples[i] * samples[i];
        up.new_mse = sum * 0.125;
    } else {
        up.new_mse = quantization_mse(samples, kBandSamples, up.quantizer);
    }
    const std::uint32_t before = band_payload_bits(current);
    const std::uint32_t after = band_payload_bits(up.quantizer.abits);
    if (after <= before) return std::nullopt;
    up.extra_bits = after - before;
    const double gain = std::max(state.current_mse - up.new_mse, 0.0);
    up.priority = upgrade_priority(state.rms, gain, channel_factor, state.weight, up.extra_bits);
    // Only a non-finite input could get here; such a candidate has no place
    // in the order.
    if (!std::isfinite(up.priority)) return std::nullopt;
    return up;
}

std::optional<AdaptiveUpgrade> make_upgrade_candidate(const AdaptiveAllocation& allocation, double silence_floor,
                                                      const AdaptiveAllocConfig& config,
                                                      const SubbandFrameView& subbands, std::uint32_t subframe,
                                                      std::uint32_t channel, std::uint32_t band,
                                                      double channel_factor) {
    std::array<double, kBandSamples> x;
    for (std::uint32_t i = 0; i < kBandSamples; ++i) x[i] = subbands.at(channel, subframe * kBandSamples + i, band);
    return make_band_upgrade(allocation.subframes[subframe][channel][band], x.data(), silence_floor, config,
                             subframe, channel, band, channel_factor);
}

bool upgrade_comes_first(const AdaptiveUpgrade& a, const AdaptiveUpgrade& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.subframe != b.subframe) return a.subframe < b.subframe;
    if (a.channel != b.channel) return a.channel < b.channel;
    return a.band < b.band;
}

// Doubles other than NaN map to unsigned integers in the same order: the
// sign bit set on non-negative values, every bit flipped on negative ones.
// Adding +0.0 first turns -0.0 into +0.0, which compares equal to it as a
// double and so must get the same integer.
UpgradeHeap::Key UpgradeHeap::key_of(const AdaptiveUpgrade& upgrade, std::uint32_t slot) {
    const double priority = upgrade.priority + 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &priority, sizeof bits);
    const std::uint64_t flip = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63) | (1ull << 63);
    const std::uint32_t place = (upgrade.subframe << 16) | (upgrade.channel << 8) | upgrade.band;
    const std::uint64_t low = (std::uint64_t{~place} << 32) | slot;
    return (Key{bits ^ flip} << 64) | low;
}

void UpgradeHeap::reserve(std::size_t n) {
    keys_.reserve(n);
    items_.reserve(n);
    free_slots_.reserve(n);
}

void UpgradeHeap::clear() {
    keys_.clear();
    items_.clear();
    free_slots_.clear();
}

void UpgradeHeap::push(const AdaptiveUpgrade& upgrade) {
    std::uint32_t slot;
    if (free_slots_.empty()) {
        slot = static_cast<std::uint32_t>(items_.size());
        items_.push_back(upgrade);
    } else {
        slot = free_slots_.back();
        free_slots_.pop_back();
        items_[slot] = upgrade;
    }
    keys_.push_back(0);
    climb(keys_.size() - 1, key_of(upgrade, slot));
}

// Puts `key` in at the hole `at` or above it: the key climbs while it comes
// before the parent.
void UpgradeHeap::climb(std::size_t at, Key key) {
    while (at > 0) {
        const std::size_t parent = (at - 1) / 2;
        if (!(key > keys_[parent])) break;
        keys_[at] = keys_[parent];
        at = parent;
    }
    keys_[at] = key;
}

// Puts `key` in at the root's hole. The hole goes down along the larger
// children: to a leaf when `to_leaf` (one comparison a level; a key that
// replaces the top mostly belongs near the bottom, so this takes about half
// the comparisons of the usual descent), else only while a child comes
// before the key. Then the key climbs back to its place.
void UpgradeHeap::sift_down(Key key, bool to_leaf) {
    const std::size_t size = keys_.size();
    std::size_t at = 0;
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= size) break;
        if (child + 1 < size) child += static_cast<std::size_t>(keys_[child + 1] > keys_[child]);
        if (!to_leaf && !(keys_[child] > key)) break;
        keys_[at] = keys_[child];
        at = child;
    }
    climb(at, key);
}

void UpgradeHeap::pop() {
    free_slots_.push_back(slot_of(keys_.front()));
    const Key last = keys_.back();
    keys_.pop_back();
    if (!keys_.empty()) sift_down(last, true);
}

void UpgradeHeap::replace_top(const AdaptiveUpgrade& upgrade) {
    const std::uint32_t slot = slot_of(keys_.front());
    items_[slot] = upgrade;
    sift_down(key_of(upgrade, slot), true);
}

void UpgradeHeap::update_top(const AdaptiveUpgrade& upgrade) {
    const std::uint32_t slot = slot_of(keys_.front());
    items_[slot] = upgrade;
    sift_down(key_of(upgrade, slot), false);
}

}  // namespace tq::dts
