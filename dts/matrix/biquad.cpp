#include "dts/matrix/biquad.h"

#include "numeric/det_math.h"

namespace tq {
namespace {

constexpr double kSqrt2 = 1.4142135623730951;

// Both designs share the poles. `two_q` is 2Q, so that the LR4 sections
// (Q = 1/sqrt 2) divide sin w by sqrt 2 exactly as written, without a
// rounded 1/sqrt 2 in between.
Biquad design_section(double w, double two_q, bool highpass) {
    const double cos_w = tq::dm::cos(w);
    const double alpha = tq::dm::sin(w) / two_q;
    const double a0 = 1.0 + alpha;
    Biquad s;
    s.a1 = -2.0 * cos_w / a0;
    s.a2 = (1.0 - alpha) / a0;
    if (highpass) {
        s.b0 = (1.0 + cos_w) / 2.0 / a0;
        s.b1 = -(1.0 + cos_w) / a0;
    } else {
        s.b0 = (1.0 - cos_w) / 2.0 / a0;
        s.b1 = (1.0 - cos_w) / a0;
    }
    s.b2 = s.b0;
    return s;
}

double angle(double frequency_hz, double sample_rate) { return 2.0 * tq::dm::kPi * frequency_hz / sample_rate; }

}  // namespace

Lr4 design_lr4_lowpass(double crossover_hz, double sample_rate) {
    const Biquad s = design_section(angle(crossover_hz, sample_rate), kSqrt2, false);
    return Lr4{{s, s}};
}

Lr4 design_lr4_highpass(double crossover_hz, double sample_rate) {
    const Biquad s = design_section(angle(crossover_hz, sample_rate), kSqrt2, true);
    return Lr4{{s, s}};
}

}  // namespace tq
