// Settings of the span24 ("24+8") quality frame and its rate-aware allocator.
// The drivers build one per stream and hand it down by value.
#pragma once

#include <cstdint>

#include "dts/psycho/psycho_model.h"

namespace tq::dts {

struct Span24QualityConfig {
    // ABITS every band starts from, in the 24-sample and the 8-sample span
    // (8..15: the starting payload is written with 4-bit ABITS fields).
    std::uint8_t start_abits_24 = 9;
    std::uint8_t start_abits_8 = 9;
    // Largest ABITS a rate-aware upgrade may reach, per span (8..26). Either
    // above 15 switches every channel to 5-bit ABITS fields (BHUFF 6). Every
    // encoding path uses 26 for both.
    std::uint8_t max_abits_8 = 26;
    std::uint8_t max_abits_24 = 26;
    // An upgrade may go from ABITS a straight to the first larger value that
    // lowers the band's error and fits, instead of only to a + 1.
    bool jump = false;
    // Every 24-sample span is coded with one scale (TMODE 0), when the frame
    // is built and when it is upgraded.
    bool single_scale = false;
    // Which priority formula ranks upgrades (see rate_aware_priority): 0
    // weighted error drop per bit, 1 weighted log error ratio per bit, any
    // other value error drop over the masking threshold per bit.
    std::uint8_t priority_family = 0;
    // Bits at the end of the frame that the allocator leaves as zero fill.
    std::uint32_t reserved_bits = 192;
    // The psychoacoustic model of the span24 path (the same values as the
    // rate-optimised frame's).
    PsychoConfig psycho;
};

}  // namespace tq::dts
