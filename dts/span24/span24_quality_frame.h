// One Core frame in the span24 ("24+8") layout, filled to its constant-bitrate
// size by the rate-aware allocator. The stereo frame policy calls it for every
// frame of a stream that qualifies for the production-candidate path, and the
// stereo drivers for every frame when a span24 search mode is forced. It uses
// no ADPCM prediction (PMODE 0 everywhere, HFLAG 0) and no LFE.
#pragma once

#include <cstdint>
#include <vector>

#include "dts/span24/span24_frame_state.h"
#include "dts/span24/span24_quality_config.h"
#include "dts/subband_frame_view.h"

namespace tq::dts {

// One span24 frame as written.
struct Span24QualityFrame {
    std::vector<std::uint8_t> frame_bytes;  // the complete Core frame, exactly the target size
};

// Encodes one frame of exactly `target_bytes` bytes:
//   1. the block's channel count must be amode_primary_channels(amode);
//   2. frame header: FTYPE 1, SHORT 31, CPF 0, NBLKS 31, FSIZE target_bytes,
//      the AMODE and rates given, FILTS 1, VERNUM 7, 24-bit source PCM, every
//      other flag 0 (HFLAG and LFF included);
//   3. encode_span24_audio at the config's starting ABITS;
//   4. BHUFF 6 on every channel when either maximum ABITS is above 15;
//   5. with single scale, apply_single_scale_spans (built together with
//      step 3: encode_span24_audio_single_scale);
//   6. the psychoacoustic model with the state's history (read, then rewritten);
//   7. run_rate_aware_allocator;
//   8. header and body written, aligned to a byte, zero-filled to the target.
// Throws std::invalid_argument "span24 quality AMODE channel mismatch" (before
// anything is built; an AMODE without a channel count throws the runtime
// error "unsupported AMODE"), std::runtime_error "span24 quality frame exceeds
// target size", and the errors of the stages above. The state is only
// rewritten once the psychoacoustic model has run.
Span24QualityFrame encode_span24_quality_frame(const SubbandFrameView& subbands, std::uint8_t amode,
                                               Span24FrameState& state, std::uint32_t sample_rate,
                                               std::uint32_t bit_rate, std::uint16_t target_bytes,
                                               const Span24QualityConfig& config);

}  // namespace tq::dts
