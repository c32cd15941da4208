// The records that cross between the stereo drivers and the stereo frame
// encoders: the settings built once per stream, and each frame's result.
#pragma once

#include <cstdint>
#include <vector>

#include "dts/alloc/adaptive_allocation.h"
#include "dts/frame/adpcm_rate_config.h"

namespace tq::dts {

// Built by the drivers once per stream, the same for every frame, and passed
// by value to encode_stereo_frame.
struct StereoFrameSettings {
    // Allocator and psychoacoustic settings; tuning.alloc.reserve_bits is the
    // zero fill the rate-optimised frame keeps at its end (64 on the stereo path).
    AdaptiveTuning tuning = stereo_adaptive_tuning();
    PredictorSearchSettings predictor_search;
    AdpcmRateConfig adpcm_rate;
    // The span24 frame's search configuration joins here with the span24 frame.
    bool production_candidate = false;  // --production-candidate: span24 frames where the stream qualifies
};

// What one encoded stereo frame hands back to the driver.
struct StereoFrameResult {
    std::vector<std::uint8_t> frame_bytes;     // the complete Core frame, exactly the target size
    std::uint32_t path = 0;                    // 1 span24 frame, 0 rate-optimised frame
    std::uint32_t span24_predictions = 0;      // span24 frames' counters (0 on the rate-optimised path)
    std::uint32_t span24_reinvested_bits = 0;
};

}  // namespace tq::dts
