// The guard gain that brings a peak above full scale back to 1.
#pragma once

namespace tq::ac3 {

// 1 / peak in float when the peak exceeds 1, else 1.
inline float peak_scale(float peak) { return peak > 1.0f ? 1.0f / peak : 1.0f; }

}  // namespace tq::ac3
