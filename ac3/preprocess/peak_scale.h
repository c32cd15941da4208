// The guard gain that brings a peak above a ceiling (full scale unless
// given) back to it.
#pragma once

namespace tq::ac3 {

// ceiling / peak in float when the peak exceeds the ceiling, else 1.
inline float peak_scale(float peak, float ceiling = 1.0f) { return peak > ceiling ? ceiling / peak : 1.0f; }

}  // namespace tq::ac3
