// Keeps the coded LFE within what a decoder reproduces, without pumping.
//
// A decoder saturates each dequantised LFE sample at full scale (24 bits)
// before its interpolation filter, whatever headroom the scale table leaves:
// through FFmpeg's decoder a sample coded at 1.2 comes back as 1.0, and a
// clipped sample spreads over the whole interpolated pulse. A plain LFE
// within full scale fits, but the pre-equaliser (lfe_equaliser.h) lifts it,
// +4.3 dB at 100 Hz at 48 kHz and +5.1 dB at 44.1 kHz: a full-scale 100 Hz
// LFE would come back 2.4 to 3.1 dB low with its harmonics 27 dB down.
//
// What passes the ceiling is nearly always the equaliser's lift of the top
// of the band: a kick at 55-145 Hz is lifted by 1 to 8 dB, a 35 Hz rumble
// under it by 0.4 dB. A gain on the whole LFE, riding on such peaks, took the
// rumble down with every kick and let it back over the release: heard as
// pumping (3.2 dB at a kick peaking at 0.87). So the limiter scales the lift
// alone. Each coded sample is the plain (decimated, unequalised) sample x
// plus the lift d = equalised - x; it codes x + g d, with g the largest lift
// gain in 0..1 that keeps the sample within kLfeLimiterCeiling. The gain
// drops at once to what a sample needs, holds while samples come within
// 1 dB of needing it and for 50 ms after (the longest period of the LFE band,
// 20 Hz), then returns toward 1 with a 200 ms time constant. A band the
// equaliser barely lifts keeps its level whatever the gain does (the 35 Hz
// rumble moves by at most 0.4 dB, the equaliser's whole lift there); the
// loud top of the band decodes, while it is loud, at what a decoder gives
// back without the lift, the level a plain LFE decoded at.
//
// Only a plain sample past the ceiling itself (an LFE at full scale) brings
// the whole LFE down, by a second gain with the same timing, acting once the
// lift is gone. An LFE that never passes the ceiling keeps both gains at
// exactly 1: its codes are untouched.
#pragma once

#include <cstdint>

namespace tq::dts {

// The largest coded sample: full scale less the half quantiser step that
// rounding can add (at most 0.0045 of full scale near it).
inline constexpr double kLfeLimiterCeiling = 0.99;

class LfeLimiter {
public:
    // `sample_rate`: the input rate; the gains move once per 64 samples.
    explicit LfeLimiter(std::uint32_t sample_rate);

    // One 1024-sample frame: `lfe` holds the equalised LFE, `plain` the same
    // samples unequalised. The coded samples lfe[0], lfe[64], ..., lfe[960]
    // become plain + g (lfe - plain), times the whole-LFE gain; the others
    // are not coded and stay as they are.
    void process_frame(const double* plain, double* lfe);

    double lift_gain() const { return lift_.gain; }
    double whole_gain() const { return whole_.gain; }

private:
    // A gain that drops at once to a sample's need, holds, then releases.
    struct Envelope {
        double gain = 1.0;
        std::uint32_t hold_left = 0;
    };
    // `need`: the largest gain that keeps the sample within the ceiling;
    // `near`: the same within 1 dB of it (restarts the hold).
    void follow(Envelope& e, double need, double near) const;

    std::uint32_t hold_samples_;  // coded samples
    double release_;              // per coded sample: 1 - gain shrinks by this factor
    Envelope lift_;
    Envelope whole_;
};

}  // namespace tq::dts
