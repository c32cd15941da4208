// Turns an adaptive allocation into the Core payload it describes: four
// subframes (SSC 1) whose side information carries each band's ABITS and
// scale index, whose quantiser lists hold each band's QuantizerChoice, and
// whose codes are nfe_quantize of the band's 8 samples (zero for uncoded
// bands). LFF 0: a caller that codes LFE adds it afterwards.
#pragma once

#include "dts/band_allocation/adaptive_allocation.h"
#include "dts/bitstream/core_payload.h"
#include "dts/subband_frame_view.h"

namespace tq::dts {

// Throws std::invalid_argument, first failure wins: "DTS adaptive payload
// requires 1..5 channels" (channel blocks); "Phase-7 adaptive payload requires
// four subframes" (not 4 allocation subframes, or SUBFS not 4); the header
// validation for the channel count; then per subframe "adaptive allocation
// channel mismatch", "adaptive allocation band mismatch" (a channel without
// VQSUB bands) and the side-information validation.
CorePayload build_adaptive_payload(const SubbandFrameView& subbands, const AdaptiveAllocation& allocation);

}  // namespace tq::dts
