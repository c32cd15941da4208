// Second-order IIR sections for bass management, run in transposed direct
// form II, and the LR4 crossover: two identical Butterworth sections with
// Q = 1/sqrt 2 (the bilinear-transform biquads of the audio-EQ cookbook,
// normalised by a0).
//
// Coefficients are computed through tq::dm, so they are the same on every
// processor; the per-sample step uses only + - * in a fixed order.
#pragma once

#include <array>

#include "dts/matrix/tiny_state.h"

namespace tq {

struct Biquad {
    double b0 = 1.0;  // the identity until designed
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double z1 = 0.0;  // state
    double z2 = 0.0;
};

// One sample through a section (transposed direct form II). States that
// decay below kTinyState become exactly 0 (see tiny_state.h), so that a
// section fed with zeros comes to rest instead of running on subnormals.
inline double run_biquad(Biquad& s, double x) {
    const double y = s.b0 * x + s.z1;
    s.z1 = flush_tiny_state(s.b1 * x - s.a1 * y + s.z2);
    s.z2 = flush_tiny_state(s.b2 * x - s.a2 * y);
    return y;
}

// A fourth-order Linkwitz-Riley filter: two identical Butterworth sections in
// cascade. The low-pass and high-pass of one crossover sum to an allpass and
// are each -6.02 dB at the crossover.
struct Lr4 {
    std::array<Biquad, 2> sections;
};

Lr4 design_lr4_lowpass(double crossover_hz, double sample_rate);
Lr4 design_lr4_highpass(double crossover_hz, double sample_rate);

inline double run_lr4(Lr4& f, double x) { return run_biquad(f.sections[1], run_biquad(f.sections[0], x)); }

}  // namespace tq
