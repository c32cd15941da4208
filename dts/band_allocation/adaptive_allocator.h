// The adaptive bit allocator: distributes a frame's payload bits over the
// bands of a baseline Core frame (4 subframes of 8 samples, 1 to 5 channels,
// 32 bands, each coded with direct NFE codes at ABITS 8..26 or not at all).
//
// Every band starts uncoded. An upgrade raises one band to its next ABITS
// (min_abits when uncoded) with the smallest scale at which the band's peak
// fits (choose_quantizer_at). Greedily, the fitting upgrade that comes first
// in the candidate order (upgrade_candidates.h: highest weighted error
// reduction per extra bit, ties to the lower subframe, channel, band) is
// applied, until no upgrade fits the budget. Band weights come from the
// psychoacoustic model when the config's psycho_weighting is 1, else from the
// high-band rule: 1.0 up to band 20, then falling linearly to the config's
// high_band_weight at band 31.
//
// Two searches give the same kind of result: a priority heap (the default),
// and an exhaustive scan that can favour channels whose remaining distortion
// is relatively high (channel_fairness > 0). The scan runs when the fairness
// is not 0 or when the config asks for it (scan_search: the tuning blocks set
// it from TQ_DTS_ALLOCATOR_SCAN, read once per process); with fairness 0 both
// searches give identical allocations, bit for bit.
//
// Bits: used_bits starts at the side information of the all-uncoded frame
// (count_allocation_bits, allocation_bits.h) and grows by each upgrade's
// extra bits; at the end the allocation is measured again through the
// payload writer and must match.
#pragma once

#include <cstdint>

#include "dts/band_allocation/adaptive_allocation.h"
#include "dts/psycho/psycho_model.h"
#include "dts/subband_frame_view.h"

namespace tq::dts {

// Allocates with the allocator's own psychoacoustic analysis of the frame
// (analyze_psycho_without_history with tuning.psycho). `subbands` holds one
// 1024-value block per primary channel (QmfAnalysisBank::analyze_channel_frame).
AdaptiveAllocation allocate_adaptive_bits(const SubbandFrameView& subbands, std::uint32_t budget_bits,
                                          const AdaptiveTuning& tuning);

// The same with the caller's psychoacoustic frame (4 subframes of the frame's
// channel count); tuning.psycho is not read.
AdaptiveAllocation allocate_adaptive_bits_with_psycho(const SubbandFrameView& subbands, std::uint32_t budget_bits,
                                                      const PsychoFrame& psycho, const AdaptiveTuning& tuning);

// The common body: `psycho` is the caller's frame, or null for the
// allocator's own analysis.
// Throws std::invalid_argument, in this order: "adaptive allocation requires
// 1..5 channels"; "adaptive ABITS range must be 8..26" (min < 8, max > 26 or
// min > max); "invalid relative silence floor" (outside [0, 1)); "invalid
// high-band weight" (outside (0, 1]); "invalid channel fairness strength"
// (outside [0, 2]); then the psychoacoustic model's own errors; "psycho
// override must contain 4 subframes"; "psycho override channel count
// mismatch". Throws std::runtime_error "target payload budget is smaller than
// DTS side information" when the budget is below the all-uncoded side
// information, and "adaptive bit accounting mismatch" should the final count
// disagree. Running out of budget is no error; a silent frame (or one whose
// bands are all at or below the silence floor) gives an all-uncoded result.
AdaptiveAllocation run_adaptive_allocator(const SubbandFrameView& subbands, std::uint32_t budget_bits,
                                          const AdaptiveTuning& tuning, const PsychoFrame* psycho);

}  // namespace tq::dts
