// The adaptive matrix surround decoder: from a stereo pair it derives the
// centre and surround steering (20 ms power smoothing, correlation thresholds
// 0.3 and 0.7, 18 ms attack, 140 ms release) and splits the pair into
// L', R', a centre C and a surround S.
#pragma once

#include <cstdint>

#include "ac3/options/encoder_options.h"

namespace tq::ac3 {

struct SteeredFrame {
    double left = 0.0;
    double right = 0.0;
    double centre = 0.0;
    double surround = 0.0;
};

class MatrixSteering {
public:
    explicit MatrixSteering(std::uint32_t rate);

    SteeredFrame process(double l, double r);

    double sample_rate;
    double smoothing;
    double power_l = 1e-12;
    double power_r = 1e-12;
    double cross_lr = 0.0;
    double centre_steer = 0.0;
    double surround_steer = 0.0;
    MatrixSteeringStats stats{0.0, 0.0, 20.0};

private:
    // exp(-1 / (time constant * rate)) for the attack and the release; the
    // values are fixed for the rate, so they are computed once.
    double attack_ = 0.0;
    double release_ = 0.0;
};

}  // namespace tq::ac3
