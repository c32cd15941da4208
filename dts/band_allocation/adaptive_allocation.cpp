/*
 * Builds the allocator's tuning blocks, its frame header and an empty allocation grid.
 * Multichannel tuning starts from the stereo block and changes only two fields. The scan-search
 * choice comes from the environment once per process, and both tuning blocks copy it.
 */
#include "dts/band_allocation/adaptive_allocation.h"

#include <cstdlib>

#include "dts/bitstream/primary_header_writer.h"

namespace tq::dts {

AdaptiveTuning stereo_adaptive_tuning() {
    AdaptiveTuning t;
    t.alloc.min_abits = 8;
    t.alloc.max_abits = 26;
    t.alloc.reserve_bits = 64;
    t.alloc.relative_silence_floor = 1e-6;
    t.alloc.high_band_weight = 0.65;
    t.alloc.channel_fairness = 0.0;
    t.alloc.psycho_weighting = 0;
    t.alloc.scan_search = allocator_scan_selected();
    t.psycho = PsychoConfig{};
    return t;
}

AdaptiveTuning multichannel_adaptive_tuning() {
    // Copying the stereo block keeps every other setting, scan_search included, identical between
    // the two paths.
    AdaptiveTuning t = stereo_adaptive_tuning();
    t.alloc.reserve_bits = 0;
    t.alloc.high_band_weight = 1.0;
    return t;
}

bool allocator_scan_requested(const char* value) { return value != nullptr && value[0] == '1'; }

bool allocator_scan_selected() {
    // A function-local static reads the environment only on the first call, so later changes to
    // the variable have no effect.
    static const bool selected = allocator_scan_requested(std::getenv("TQ_DTS_ALLOCATOR_SCAN"));
    return selected;
}

PrimaryAudioHeader adaptive_allocation_header(std::uint32_t channels) {
    constexpr std::uint8_t kFiveBitAbits = 6;  // BHUFF 6: 5-bit ABITS, 8..26 fit
    PrimaryAudioHeader h = make_primary_audio_header(channels, kAdaptiveBands, kAdaptiveBands);
    h.SUBFS = kAdaptiveSubframes;
    for (std::uint8_t& bhuff : h.BHUFF) bhuff = kFiveBitAbits;
    return h;
}

std::vector<AdaptiveSubframe> init_band_allocations(std::uint32_t subframes, std::uint32_t channels) {
    // Every subframe copies one channel vector of 32 default bands, so each band starts uncoded
    // with weight 1.0.
    return std::vector<AdaptiveSubframe>(subframes,
                                         AdaptiveSubframe(channels, AdaptiveChannelBands(kAdaptiveBands)));
}

}  // namespace tq::dts
