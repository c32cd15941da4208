// Headroom for the bass-managed bed. The LR4 high-pass turns the phase of
// each main channel's low end, so on a loud master the mains come out of
// bass management above the peak that went in (up to about +3 dB at a 40 Hz
// crossover), and a raised LFE gain lifts the LFE past full scale too. One
// gain for all six channels brings the bed's peak back to full scale and
// keeps the mains and the LFE in their proportions, so the bass still sums
// flat; a bed within full scale is left as it is.
//
// The streamed bed measures the peak in its bass analysis pass and the
// in-memory bed on the whole signal; both use the same float gain, so both
// roads give the same samples.
#pragma once

#include "dts/matrix/channels6.h"

namespace tq {

// The largest |sample| of all six channels.
float bed_peak(const Channels6& bed);

// 1 / peak in float when the peak exceeds 1, else exactly 1.
inline float bed_headroom_gain(float peak) { return peak > 1.0f ? 1.0f / peak : 1.0f; }

// Every sample of all six channels times `gain` (float products); nothing
// when the gain is exactly 1.
void scale_bed(Channels6& bed, float gain);

}  // namespace tq
