// One Core frame of a 3.0, 4.0, 5.0 or 5.1 stream (AMODE 5, 8 or 9, with an
// optional LFE at LFF 2), exactly as many bytes as the frame sizer asks for:
// the adaptive allocator spreads the payload budget over the primary
// channels' subbands, the LFE (when present) takes a fixed 160 bits.
#pragma once

#include <cstdint>
#include <vector>

#include "dts/band_allocation/adaptive_allocation.h"
#include "dts/bitstream/core_frame.h"
#include "dts/input/channel_layout.h"
#include "dts/multichannel/multichannel_analyzer.h"

namespace tq::dts {

inline constexpr std::uint32_t kMultichannelHeaderReserveBits = 104;  // the frame header
inline constexpr std::uint32_t kMultichannelLfeReserveBits = 160;     // 4 x (4 codes x 8 + 8-bit scale)
// How a multichannel frame that outgrows its target is reported (every layout).
inline constexpr const char* kMultichannelOverflowMessage = "5.1 DTS Core payload exceeds target frame";

// A multichannel frame and the allocation its payload was built from.
struct MultichannelFrame {
    DtsCoreFrame core;              // header fields, payload, bytes and bit count
    AdaptiveAllocation allocation;  // the adaptive allocator's result
};

// Resets `frame` and fills frame.core: FTYPE 1, SHORT 31, CPF 0, NBLKS 31, FSIZE =
// target_bytes, AMODE of the layout, the rates, HFLAG 0, FILTS 1, VERNUM 7,
// PCM resolution 24, LFF 2 with LFE else 0; frame.allocation, the adaptive
// allocation of `blocks` (one per primary channel, Core order) over target x
// 8 - 104 (- 160 with LFE) bits with `tuning`, the payload built from it, the
// LFE of each subframe, then frame.core.frame_bytes of exactly target_bytes.
// `lfe`: 1024 LFE samples for a layout with LFE, null otherwise.
// Throws, first failure wins: std::invalid_argument "invalid multichannel
// layout", "generic multichannel writer excludes stereo", "multichannel
// writer supports 44.1/48 kHz", "primary channel count does not match
// layout", "LFE layout requires LFE PCM" / "non-LFE layout must not supply
// LFE PCM", "unsupported public multichannel AMODE"; std::runtime_error
// "multichannel target frame too small" (target x 8 not above the reserve);
// then the allocator's, payload builder's and serialize_core_frame's errors,
// its overflow reported as kMultichannelOverflowMessage.
void write_multichannel_frame(MultichannelFrame& frame, const std::vector<SubbandBlock>& blocks,
                              const ChannelLayout& layout, const double* lfe, std::uint32_t sample_rate,
                              std::uint32_t bit_rate, std::uint16_t target_bytes, const AdaptiveTuning& tuning);

}  // namespace tq::dts
