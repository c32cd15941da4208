/*
 * Builds the Butterworth sections with tq::dm trigonometry, so the coefficients do not depend on
 * the processor. design_lr4 designs one section and copies it into both slots of the cascade.
 */
#include "dsp/biquad.h"

#include "numeric/det_math.h"

namespace tq::dsp {

Biquad design_section(double w, double two_q, SectionKind kind) {
    const double cos_w = tq::dm::cos(w);
    const double alpha = tq::dm::sin(w) / two_q;
    const double a0 = 1.0 + alpha;
    Biquad s;
    s.a1 = -2.0 * cos_w / a0;
    s.a2 = (1.0 - alpha) / a0;
    if (kind == SectionKind::highpass) {
        s.b0 = (1.0 + cos_w) / 2.0 / a0;
        s.b1 = -(1.0 + cos_w) / a0;
    } else {
        s.b0 = (1.0 - cos_w) / 2.0 / a0;
        s.b1 = (1.0 - cos_w) / a0;
    }
    // b2 equals b0 for both the low-pass and the high-pass.
    s.b2 = s.b0;
    return s;
}

double section_angle(double frequency_hz, double sample_rate) { return 2.0 * tq::dm::kPi * frequency_hz / sample_rate; }

Lr4 design_lr4(double crossover_hz, double sample_rate, SectionKind kind, double two_q) {
    const Biquad s = design_section(section_angle(crossover_hz, sample_rate), two_q, kind);
    return Lr4{{s, s}};
}

}  // namespace tq::dsp
