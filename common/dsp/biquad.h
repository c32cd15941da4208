// Second-order IIR sections, as both encoders' bass management runs them:
// transposed direct form II in doubles, with the bilinear-transform
// Butterworth designs of the audio-EQ cookbook (normalised by a0), and the
// fourth-order Linkwitz-Riley crossover of two identical such sections.
//
// The encoders share the formulas; what each computes its own way comes in
// as a parameter: 2Q as the encoder writes it (sqrt 2 exactly for one,
// 2 x (1 / sqrt 2) for the other, which differ in the last bit), and
// whether a cascade rounds to float between its sections.
//
// Coefficients are computed through tq::dm, so they are the same on every
// processor; the per-sample step uses only + - * in a fixed order.
#pragma once

#include <array>

#include "dsp/tiny_state.h"

namespace tq::dsp {

struct Biquad {
    double b0 = 1.0;  // the identity until designed
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double z1 = 0.0;  // state
    double z2 = 0.0;

    // One sample through the section. States that decay below kTinyState
    // become exactly 0 (see tiny_state.h), so that a section fed with zeros
    // comes to rest instead of running on subnormals.
    double run(double x) {
        const double y = b0 * x + z1;
        z1 = flush_tiny_state(b1 * x - a1 * y + z2);
        z2 = flush_tiny_state(b2 * x - a2 * y);
        return y;
    }

    // The same sample without the flush, for a caller that calls settle()
    // at least every kSettleInterval samples instead: the per-sample flush
    // lengthens the chain from one sample's state to the next, which costs a
    // scalar cascade a third of its time on sound.
    double step(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // The states below kTinyState set to exactly 0.
    void settle() {
        z1 = flush_tiny_state(z1);
        z2 = flush_tiny_state(z2);
    }
};

// The most samples step() may run between settle() calls. A state that has
// just passed below kTinyState (1e-290) is still 17.7 decades above the
// subnormal range; the fastest decay of any section the encoders design,
// the LR4 at 120 Hz and 44.1 kHz (pole radius 0.988), takes some 3,300
// samples to cover that, the 120 Hz LFE low-pass's sections longer.
inline constexpr unsigned kSettleInterval = 1024;

inline double run_biquad(Biquad& s, double x) { return s.run(x); }

enum class SectionKind { lowpass, highpass };

// A Butterworth section at angle w (2 pi f / rate) with `two_q` = 2Q:
// alpha = sin w / two_q, a0 = 1 + alpha; low-pass b0 = b2 = (1 - cos w) / 2
// / a0, b1 = (1 - cos w) / a0; high-pass b0 = b2 = (1 + cos w) / 2 / a0,
// b1 = -(1 + cos w) / a0; both a1 = -2 cos w / a0, a2 = (1 - alpha) / a0.
Biquad design_section(double w, double two_q, SectionKind kind);

// 2 pi f / rate.
double section_angle(double frequency_hz, double sample_rate);

// 2Q of a Butterworth pair of the LR4 (Q = 1/sqrt 2), written as sqrt 2.
inline constexpr double kLr4TwoQ = 1.4142135623730951;

// A fourth-order Linkwitz-Riley filter: two identical Butterworth sections in
// cascade. The low-pass and high-pass of one crossover sum to an allpass and
// are each -6.02 dB at the crossover.
struct Lr4 {
    std::array<Biquad, 2> sections;

    // In doubles throughout, each section flushing its states.
    double run(double x) { return sections[1].run(sections[0].run(x)); }
    // Each section's output rounded to float, the first's feeding the second;
    // without the flush (settle() at least every kSettleInterval samples).
    float step_rounded(float x) {
        const float first = static_cast<float>(sections[0].step(static_cast<double>(x)));
        return static_cast<float>(sections[1].step(static_cast<double>(first)));
    }
    void settle() {
        sections[0].settle();
        sections[1].settle();
    }
};

Lr4 design_lr4(double crossover_hz, double sample_rate, SectionKind kind, double two_q = kLr4TwoQ);
inline Lr4 design_lr4_lowpass(double crossover_hz, double sample_rate, double two_q = kLr4TwoQ) {
    return design_lr4(crossover_hz, sample_rate, SectionKind::lowpass, two_q);
}
inline Lr4 design_lr4_highpass(double crossover_hz, double sample_rate, double two_q = kLr4TwoQ) {
    return design_lr4(crossover_hz, sample_rate, SectionKind::highpass, two_q);
}

inline double run_lr4(Lr4& f, double x) { return f.run(x); }

}  // namespace tq::dsp
