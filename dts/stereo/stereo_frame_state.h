// What a stereo stream carries from one Core frame to the next. The stereo
// drivers build one StereoFrameState per stream and keep it until the stream
// ends; each of the two stereo frame encoders owns one half.
#pragma once

#include <vector>

#include "dts/psycho/psycho_model.h"
#include "dts/span24/span24_frame_state.h"

namespace tq::dts {

// Subband samples per channel that ADPCM prediction reads across a frame
// boundary: 32 bands x the last 4 reconstructed samples.
inline constexpr std::size_t kAdpcmHistoryPerChannel = 128;

// The decoder-side reconstruction that ADPCM prediction continues from:
// values[128 c + 4 b + k] is the k-th most recent reconstructed sample of band
// b of channel c (k = 0 the newest). Valid only once a frame has set it.
struct AdpcmHistory {
    std::vector<double> values;
    bool valid = false;
};

// The rate-optimised frame's half.
struct LegacyFrameState {
    PsychoHistory psycho_history;  // forward masking into the next frame's first subframe
    AdpcmHistory adpcm_history;    // the last frame's final reconstruction
    bool first_frame = true;       // no rate-optimised frame written yet
};

struct StereoFrameState {
    LegacyFrameState legacy;
    Span24FrameState span24;
};

}  // namespace tq::dts
