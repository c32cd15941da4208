// Whole-buffer matrix decode of canonical stereo into a 5.1 bed: L', R', C
// with a silent LFE, the surround S in both Ls and Rs after the rear delay,
// normalised by its peak when that exceeds full scale.
#pragma once

#include <cstdint>

#include "ac3/input/pcm_audio.h"
#include "ac3/options/encoder_options.h"

namespace tq::ac3 {

inline constexpr const char* kMatrixRearDelayMessage = "matrix rear delay must be within 0..40 ms";

bool rear_delay_in_range(double delay_ms);

// The rear delay in frames at `rate`: round(rate * delay / 1000), halves away from zero.
std::uint64_t rear_delay_frames(std::uint32_t rate, double delay_ms);

PcmAudio matrix_decode_to_5_1(const PcmAudio& audio, MatrixSteeringStats* stats, double rear_delay_ms);

}  // namespace tq::ac3
