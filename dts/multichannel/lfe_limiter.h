// Keeps the coded LFE within what a decoder reproduces.
//
// A decoder saturates each dequantised LFE sample at full scale (24 bits)
// before its interpolation filter, whatever headroom the scale table leaves:
// through FFmpeg's decoder a sample coded at 1.2 comes back as 1.0, and a
// clipped sample spreads over the whole interpolated pulse. A plain LFE
// within full scale fits, but the pre-equaliser (lfe_equaliser.h) lifts it,
// +4.3 dB at 100 Hz at 48 kHz and +5.1 dB at 44.1 kHz: a full-scale 100 Hz
// LFE would come back 2.4 to 3.1 dB low with its harmonics 27 dB down.
//
// The limiter rides one gain over the coded samples (one per 64 input
// samples): where a sample would pass kLfeLimiterCeiling the gain drops at
// once to what brings it to the ceiling. It holds while the samples come
// within 1 dB of the ceiling and for 50 ms after (the longest period of the
// LFE band, 20 Hz), so a steady tone sees one constant gain, then returns
// toward 1 with a 200 ms time constant. An LFE that never
// passes the ceiling keeps a gain of exactly 1: its codes are untouched.
// What passes is held at the largest level the decoder carries, about
// -4 dB at 100 Hz: the level a plain, unequalised LFE decoded at.
#pragma once

#include <cstdint>

namespace tq::dts {

// The largest coded sample: full scale less the half quantiser step that
// rounding can add (at most 0.0045 of full scale near it).
inline constexpr double kLfeLimiterCeiling = 0.99;

class LfeLimiter {
public:
    // `sample_rate`: the input rate; the gain moves once per 64 samples.
    explicit LfeLimiter(std::uint32_t sample_rate);

    // Scales the coded samples lfe[0], lfe[64], ..., lfe[960] of one
    // 1024-sample frame in place; the others are not coded and stay as
    // they are.
    void process_frame(double* lfe);

private:
    std::uint32_t hold_samples_;  // coded samples
    double release_;              // per coded sample: 1 - gain shrinks by this factor
    double gain_ = 1.0;
    std::uint32_t hold_left_ = 0;
};

}  // namespace tq::dts
