// The records that cross between the stereo drivers and the stereo frame
// encoders: the settings built once per stream, and each frame's result.
#pragma once

#include <cstdint>
#include <vector>

#include "dts/band_allocation/adaptive_allocation.h"
#include "dts/stereo/adpcm_rate_config.h"
#include "dts/stereo/stereo_frame_result.h"
#include "dts/span24/span24_quality_config.h"

namespace tq::dts {

// Built by the drivers once per stream, the same for every frame, and passed
// by value to encode_stereo_frame.
struct StereoFrameSettings {
    // Allocator and psychoacoustic settings; tuning.alloc.reserve_bits is the
    // zero fill the rate-optimised frame keeps at its end (64 on the stereo path).
    AdaptiveTuning tuning = stereo_adaptive_tuning();
    PredictorSearchSettings predictor_search;
    AdpcmRateConfig adpcm_rate;
    // The span24 frame's search configuration with its constructor's values;
    // encode_stereo_frame sets the production values on its own copy.
    Span24QualityConfig span24_quality;
    bool production_candidate = false;  // --production-candidate: span24 frames where the stream qualifies
};

}  // namespace tq::dts
