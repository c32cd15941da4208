#include "dts/band_allocation/upgrade_candidates.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "dts/bitstream/payload_writer.h"
#include "dts/bitstream/side_info_writer.h"

namespace tq::dts {
namespace {

constexpr std::uint32_t kBandSamples = SubbandFrameView::kSlotsPerSubframe;  // 8

// Heap order: std::push_heap keeps the greatest on top, so "less" means
// "taken later".
bool taken_later(const AdaptiveUpgrade& a, const AdaptiveUpgrade& b) { return upgrade_comes_first(b, a); }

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

std::optional<AdaptiveUpgrade> make_band_upgrade(const BandAllocation& state, const double* samples,
                                                 double silence_floor, const AdaptiveAllocConfig& config,
                                                 std::uint32_t subframe, std::uint32_t channel, std::uint32_t band,
                                                 double channel_factor) {
    if (state.rms <= silence_floor || state.peak <= 1e-18) return std::nullopt;
    const std::uint8_t current = state.quantizer.abits;
    const std::uint32_t next = current == 0 ? config.min_abits : current + 1u;
    if (next > config.max_abits) return std::nullopt;

    AdaptiveUpgrade up;
    up.subframe = subframe;
    up.channel = channel;
    up.band = band;
    up.quantizer = choose_quantizer_at(samples, kBandSamples, static_cast<std::uint8_t>(next));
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

void candidate_heap_push(std::vector<AdaptiveUpgrade>& heap, const AdaptiveUpgrade& upgrade) {
    heap.push_back(upgrade);
    std::push_heap(heap.begin(), heap.end(), taken_later);
}

void push_candidate(std::vector<AdaptiveUpgrade>& heap, const std::optional<AdaptiveUpgrade>& upgrade) {
    if (upgrade) candidate_heap_push(heap, *upgrade);
}

AdaptiveUpgrade candidate_heap_pop(std::vector<AdaptiveUpgrade>& heap) {
    std::pop_heap(heap.begin(), heap.end(), taken_later);
    AdaptiveUpgrade top = heap.back();
    heap.pop_back();
    return top;
}

}  // namespace tq::dts
