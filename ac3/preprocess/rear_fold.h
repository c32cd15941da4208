// The 7.1 to 5.1 rear fold: each surround of the 5.1 bed is the side channel
// plus the back channel at the fold gain (default -3.0103 dB), scaled back to
// full scale by the peak guard when the folded surrounds exceed it.
#pragma once

#include "ac3/input/pcm_audio.h"
#include "ac3/options/encoder_options.h"

namespace tq::ac3 {

// 7.1 input channel positions (L, R, C, LFE, back-L, back-R, side-L, side-R).
inline constexpr int kBackLeft = 4;
inline constexpr int kBackRight = 5;
inline constexpr int kSideLeft = 6;
inline constexpr int kSideRight = 7;

// The fold gain 10^(dB / 20), rounded to float.
float rear_fold_gain(const PreprocessOptions& options);

// Writes the folded 5.1 frame of one 7.1 frame, surrounds times `scale`.
inline void fold_frame(const float* in, float gain, float scale, float* out) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    out[3] = in[3];
    out[4] = (gain * in[kBackLeft] + in[kSideLeft]) * scale;
    out[5] = (gain * in[kBackRight] + in[kSideRight]) * scale;
}

PcmAudio fold_7_1_to_5_1(const PcmAudio& audio, const PreprocessOptions& options);

}  // namespace tq::ac3
