// Payload bits of an adaptive allocation: exactly what write_baseline_payload
// writes for the payload build_adaptive_payload makes from it (its header,
// side information, codes and DSYNC, no LFE). An allocation with the
// allocator's own header counts as the writer's measure of the all-uncoded
// skeleton (taken once per channel count) plus band_payload_bits per coded
// band; any other is measured by writing its skeleton into a counting bit
// writer.
//
// With the allocation header (default selectors, BHUFF 6, SHUFF 5) this is
// 45 x channels + 7 header bits, plus subframe_side_info_bits per subframe,
// plus band_payload_bits (8 x (ABITS - 3) + 6) per coded band; stereo with
// nothing coded takes 97 + 4 x 405 = 1717 bits.
#pragma once

#include <cstdint>

#include "dts/band_allocation/adaptive_allocation.h"

namespace tq::dts {

// Throws std::invalid_argument "allocation subframe count mismatch" (subframes
// != SUBFS), "allocation channel count mismatch" (a subframe without one
// entry per header channel), "allocation band count mismatch" (a channel
// without VQSUB bands); then the payload writer's errors.
std::uint32_t count_allocation_bits(const AdaptiveAllocation& allocation);

// Bits of one subframe whatever is coded in it: SSC and PSC, PMODE per
// subband < SUBS, ABITS per subband < VQSUB, and DSYNC; 5 + sum SUBS +
// 5 x sum VQSUB + 16 with BHUFF 6. 21 for a header without channels.
// Errors of the header validation.
std::uint32_t subframe_side_info_bits(const AdaptiveAllocation& allocation);

}  // namespace tq::dts
