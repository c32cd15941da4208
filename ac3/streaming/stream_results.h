// What the streaming passes measure and what the drivers return.
#pragma once

#include <cstdint>
#include <functional>

#include "ac3/options/encoder_options.h"

namespace tq::ac3 {

// The statistics of one pass, all zero at its start.
struct StreamAnalysisStats {
    std::uint8_t non_silent = 0;      // a frame reaching the sink had a sample above 1e-12
    float lfe_peak = 0.0f;            // before the LFE scale and low-pass (6-channel passes)
    double lfe_sum_squares = 0.0;     // of the same LFE values
    float bed_peak = 0.0f;            // of all six channels, after the bass step, before any guard gain
    std::uint64_t frames = 0;         // 48 kHz frames that reached the sink
    std::uint32_t peak_workspace_bytes = 0;
};

struct MatrixAnalysisResult {
    float gain = 1.0f;  // 1 / peak when the decoded peak exceeds 1
    std::uint8_t non_silent = 0;
    MatrixSteeringStats stats;
};

struct StreamingEncodeResult {
    std::uint64_t frames_written = 0;    // AC-3 frames
    std::uint64_t frames_delivered = 0;  // 48 kHz frames given to the encoder
    std::uint32_t peak_workspace_bytes = 0;
    float bass_headroom_gain = 1.0f;  // the peak guard's gain on the whole bass-managed bed
};

// (pass label, frames done, frames total); may be empty.
using PassProgress = std::function<void(const char*, std::uint64_t, std::uint64_t)>;

}  // namespace tq::ac3
