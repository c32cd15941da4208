// The payload of a span24 ("24+8") Core frame: each band's 32 samples of the
// frame are coded in two subframes instead of four, a 24-sample subframe of
// three subsubframes and an 8-sample subframe of one. The 24-sample span may
// change its scale at a transient (TMODE 1 or 2), so a band pays for side
// information twice per frame instead of four times.
//
// Sample layout (the subband block of the QMF analysis): the first subframe of
// band b covers time slots 0..23 (subsubframes 0..7, 8..15, 16..23), the
// second slots 24..31.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dts/bitstream/core_frame.h"

namespace tq::dts {

inline constexpr std::uint8_t kSpan24LongSsc = 3;   // subsubframes of the 24-sample subframe
inline constexpr std::uint8_t kSpan24ShortSsc = 1;  // subsubframes of the 8-sample subframe
inline constexpr std::uint8_t kSpan24Subframes = 2;
inline constexpr std::uint8_t kSpan24Bands = 32;

using Span24BandCodes = std::array<std::int32_t, 8>;
// [subsubframe][channel][band]: the band's eight quantisation indices.
using Span24Codes = std::vector<std::vector<std::vector<Span24BandCodes>>>;

struct Span24Subframe {
    // SSC 3 (first subframe) or 1 (second), PSC 0; per channel and band
    // PMODE and PVQ 0, ABITS, TMODE, SCALES and SCALES2.
    SubframeSideInfo side;
    Span24Codes codes;  // SSC subsubframes x channels x VQSUB bands
};

struct Span24Payload {
    // SUBFS 2; per channel SUBS 32, VQSUB 32, JOINX 0, THUFF 0, SHUFF 5,
    // BHUFF 5 (6 once upgrades may pass ABITS 15), the default selectors.
    PrimaryAudioHeader header;
    std::array<Span24Subframe, kSpan24Subframes> subframes;  // the 24-sample, then the 8-sample subframe
};

}  // namespace tq::dts
