// Headroom for the bass-managed bed. The LR4 high-pass turns the phase of
// each main channel's low end, so on a loud master the mains come out of
// bass management above the peak that went in (up to about +3 dB at a 40 Hz
// crossover), and a raised LFE gain lifts the LFE past full scale too. One
// gain for all six channels brings the bed's peak back to full scale and
// keeps the mains and the LFE in their proportions, so the bass still sums
// flat; a bed within full scale is left as it is.
//
// The LFE counts as the encoder codes it: pre-equalised for the decoders'
// LFE interpolation, which lifts it up to about +11 dB near 200 Hz, against
// the LFE limiter's ceiling (coded_lfe_peak.h, lfe_limiter.h). But the lift
// does not take the whole programme down with it: on a loud master the
// equalised LFE alone would cost the bed 5 dB at a 120 Hz crossover, where
// the six channels need 1.4. The coded LFE may take the bed down by at most
// kMostLfeLiftHeadroomDb; what the lift passes beyond that, the limiter
// takes off the lift alone (its loud top decodes at the level a plain LFE
// did, the rest of the LFE at its own), so the LFE gives way without
// pumping and the bass still sums nearly flat.
//
// The streamed bed measures the peaks in its bass analysis pass and the
// in-memory bed on the whole signal; both use the same float gain, so both
// roads give the same samples.
#pragma once

#include "dsp/headroom_gain.h"
#include "dts/matrix/channels6.h"
#include "dts/multichannel/lfe_limiter.h"

namespace tq {

// The largest |sample| of all six channels.
float bed_peak(const Channels6& bed);

// What the coded LFE may reach before the bed's gain: the LFE limiter's
// ceiling less 2^-20 of it, more than the float rounding of the scaled
// samples (at most about 4 x 10^-7 through the equaliser's taps) can add.
inline constexpr double kCodedLfeHeadroom = dts::kLfeLimiterCeiling * (1.0 - 1.0 / 1048576.0);

// The most the coded LFE's lift may take the bed down by, in dB.
inline constexpr double kMostLfeLiftHeadroomDb = 2.0;

// The peak that sets the bed's gain: the larger of the six channels' peak
// and the coded LFE's peak over kCodedLfeHeadroom (in float), the latter
// counted up to kMostLfeLiftHeadroomDb over full scale.
float bass_managed_bed_peak(float channels_peak, double coded_lfe_peak);

// 1 / peak in float when the peak exceeds 1, else exactly 1.
inline float bed_headroom_gain(float peak) { return dsp::headroom_gain(peak); }

// The headroom gain of a whole bass-managed bed: its six channels' peak and
// its LFE's coded peak (CodedLfePeak over the whole LFE) through
// bass_managed_bed_peak and bed_headroom_gain.
float whole_bed_headroom_gain(const Channels6& bed);

// Every sample of all six channels times `gain` (float products); nothing
// when the gain is exactly 1.
void scale_bed(Channels6& bed, float gain);

}  // namespace tq
