// The records of the adaptive bit allocator (adaptive_allocator.h): its
// settings, the tuning block the drivers hand down, and its result.
//
// The allocator gives every band of a baseline Core frame (4 subframes of 8
// samples, 1 to 5 channels, 32 bands) direct NFE codes at ABITS 8..26 or
// nothing, greedily by weighted error reduction per bit.
#pragma once

#include <cstdint>
#include <vector>

#include "dts/bitstream/core_payload.h"
#include "dts/psycho/psycho_model.h"
#include "dts/quant/nfe_quantizer.h"

namespace tq::dts {

// Settings of the allocator. Checked by run_adaptive_allocator (see there).
struct AdaptiveAllocConfig {
    std::uint8_t min_abits = 8;             // 8..26: the ABITS a band takes when first coded
    std::uint8_t max_abits = 26;            // min_abits..26: no band is raised above this
    std::uint32_t reserve_bits = 64;        // not read by the allocator: bits the rate-optimised stereo
                                            // frame keeps free at the end of every frame
    double relative_silence_floor = 1e-6;   // [0, 1): bands with rms <= this x the frame's largest
                                            // band rms are never coded
    double high_band_weight = 0.65;         // (0, 1]: the weight band 31 reaches without psycho weighting
    double channel_fairness = 0.0;          // [0, 2]: 0 none; above 0 the scan search favours channels
                                            // whose remaining distortion is relatively high
    std::uint32_t psycho_weighting = 0;     // 1: band weights from the psychoacoustic model;
                                            // anything else: the high-band rule
    bool scan_search = false;               // the exhaustive scan even with fairness 0 (the same
                                            // allocations as the heap, bit for bit)

    bool operator==(const AdaptiveAllocConfig&) const = default;
};

// The tuning block the drivers build once per stream and hand down by value:
// the allocator's settings and the psychoacoustic model's. The allocator runs
// its own psychoacoustic analysis with `psycho`; the rate-optimised stereo
// frame analyses with the same `psycho`.
struct AdaptiveTuning {
    AdaptiveAllocConfig alloc;
    PsychoConfig psycho;

    bool operator==(const AdaptiveTuning&) const = default;
};

// The tuning blocks of the encoding paths. Both use the default PsychoConfig.
//   stereo:       ABITS 8..26, reserve 64, floor 1e-6, high-band weight 0.65,
//                 fairness 0, psycho weighting 0.
//   multichannel (also the matrix surround paths): the same with reserve 0
//                 and high-band weight 1.0.
// Both set scan_search from allocator_scan_selected().
AdaptiveTuning stereo_adaptive_tuning();
AdaptiveTuning multichannel_adaptive_tuning();

// True when `value` (of TQ_DTS_ALLOCATOR_SCAN; null when unset) asks for the
// scan search: its first character is '1'.
bool allocator_scan_requested(const char* value);

// allocator_scan_requested of the environment, read once per process (the
// first call), as the QMF kernel choice is.
bool allocator_scan_selected();

// One subframe x channel x band of an allocation.
struct BandAllocation {
    QuantizerChoice quantizer;  // ABITS 0 while uncoded
    double rms = 0.0;           // of the band's 8 samples in the subframe
    double peak = 0.0;          // largest |sample|
    double current_mse = 0.0;   // mean square while uncoded, else the quantisation MSE
    double weight = 1.0;        // factor on current_mse in the weighted error
};

inline constexpr std::uint32_t kAdaptiveSubframes = 4;
inline constexpr std::uint32_t kAdaptiveBands = 32;

using AdaptiveChannelBands = std::vector<BandAllocation>;       // 32 bands
using AdaptiveSubframe = std::vector<AdaptiveChannelBands>;     // one entry per channel

// The allocator's result.
struct AdaptiveAllocation {
    // make_primary_audio_header(channels, 32, 32) with SUBFS 4 and BHUFF 6
    // (5-bit ABITS) for every channel; SHUFF 5 (6-bit scale indices).
    PrimaryAudioHeader header;
    std::vector<AdaptiveSubframe> subframes;  // 4 subframes: subframes[s][c][b]
    std::uint32_t used_bits = 0;          // payload bits as count_allocation_bits counts them
    std::uint32_t budget_bits = 0;        // the budget the allocator was given
    std::uint32_t coded_bands = 0;        // bands with ABITS > 0
    double weighted_error = 0.0;          // sum of weight x current_mse (s, c, b order)
    double perceptual_error = 0.0;        // psycho_weighted_error of the psychoacoustic frame and the MSEs
    bool psycho_weighting = false;        // the config's psycho_weighting was 1
};

// The header of every allocation the allocator makes for `channels` (1..5)
// channels: make_primary_audio_header(channels, 32, 32) with SUBFS 4 and
// BHUFF 6 for every channel.
PrimaryAudioHeader adaptive_allocation_header(std::uint32_t channels);

// `subframes` subframes of `channels` channels of 32 bands, each all zero with
// weight 1.0.
std::vector<AdaptiveSubframe> init_band_allocations(std::uint32_t subframes, std::uint32_t channels);

}  // namespace tq::dts
