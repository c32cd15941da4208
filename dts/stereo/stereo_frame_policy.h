// The stereo frame policy: which frame encoder codes each stereo Core frame.
//
// By default every frame is the rate-optimised ADPCM frame
// (rate_optimized_adpcm_frame.h). Under --production-candidate, a stream of
// AMODE 2 at 44.1 or 48 kHz and 768, 1024, 1152 or 1411.2 kbit/s qualifies
// for the span24 ("24+8") frame instead. The policy depends only on the
// settings and the stream's constants, so every frame of a stream takes the
// same branch.
#pragma once

#include <cstdint>

#include "dts/stereo/stereo_frame_settings.h"
#include "dts/stereo/stereo_frame_state.h"
#include "dts/subband_frame_view.h"

namespace tq::dts {

// True exactly for 48000 Hz at 1024000 bit/s.
bool is_48k_1024kbps(std::uint32_t sample_rate, std::int32_t bit_rate);

// True when the policy gives the frame to the span24 encoder: production
// candidate on, AMODE 2, 44100 or 48000 Hz, a non-zero target and one of the
// four stereo bit rates (tested in that order).
bool stereo_frame_takes_span24(const StereoFrameSettings& settings, std::uint8_t amode, std::uint32_t sample_rate,
                               std::uint32_t bit_rate, std::uint16_t target_bytes);

// The span24 search configuration of a production-candidate frame: the
// settings' copy with starting ABITS 9 and 9, maximum ABITS 26 for both spans,
// jump on, single scale on except at 48 kHz / 1024 kbit/s, priority family 0
// and 192 reserved bits.
Span24QualityConfig production_span24_config(Span24QualityConfig config, std::uint32_t sample_rate,
                                             std::uint32_t bit_rate);

// Encodes one stereo frame of exactly `target_bytes` (the drivers pass AMODE
// 2). A qualifying frame (stereo_frame_takes_span24) is the span24 quality
// frame with production_span24_config, coded with `state.span24`: path 1 and
// both span24 counters 0. Any other frame is the rate-optimised ADPCM frame
// coded with `state.legacy`: path 0 and zero counters. Throws what the chosen
// frame encoder throws.
StereoFrameResult encode_stereo_frame(const SubbandFrameView& subbands, std::uint8_t amode, StereoFrameState& state,
                                      std::uint32_t sample_rate, std::uint32_t bit_rate, std::uint16_t target_bytes,
                                      const StereoFrameSettings& settings);

}  // namespace tq::dts
