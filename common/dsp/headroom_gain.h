// The gain that brings a peak above a ceiling back to it: both encoders
// scale a whole bed (or a fold's surrounds, or an LFE) by it, once the peak
// of the signal is known from an analysis pass or from the whole buffer.
#pragma once

namespace tq::dsp {

// ceiling / peak in float when the peak exceeds the ceiling (full scale
// unless given), else exactly 1.
inline float headroom_gain(float peak, float ceiling = 1.0f) { return peak > ceiling ? ceiling / peak : 1.0f; }

}  // namespace tq::dsp
