// The bass-management filters at 48 kHz: the LR4 crossover (two identical
// Butterworth sections, Q = 1/sqrt 2) for the five main channels, and the
// LFE channel's 120 Hz 8th-order Butterworth low-pass. Every section runs in
// transposed direct form II in doubles; its output is rounded to float before
// it feeds the next section.
#pragma once

#include <array>
#include <cstddef>

namespace tq::ac3 {

struct Biquad {
    double b0 = 1.0;  // the identity until designed
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double z1 = 0.0;
    double z2 = 0.0;

    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Two sections in cascade, with the float rounding between them.
struct Lr4Filter {
    std::array<Biquad, 2> sections;

    float run(float x) {
        const float first = static_cast<float>(sections[0].run(static_cast<double>(x)));
        return static_cast<float>(sections[1].run(static_cast<double>(first)));
    }
};

// Main channels in processing order (L, R, C, Ls, Rs of a 5.1 frame) and the LFE index.
inline constexpr std::array<int, 5> kMainChannels = {0, 1, 2, 4, 5};
inline constexpr int kLfeChannel = 3;

using Lr4Bank = std::array<Lr4Filter, 5>;

// Designs every section of both banks for the crossover at 48 kHz, with zero state.
void design_lr4(double crossover_hz, Lr4Bank& lowpass, Lr4Bank& highpass);

class LfeLowpass {
public:
    LfeLowpass();
    float run(float x);
    // `count` samples `stride` floats apart, each as run would take it, with
    // the sections' state held in registers for the whole run.
    void run_strided(float* samples, std::size_t count, std::size_t stride);

private:
    std::array<Biquad, 4> sections_;
};

}  // namespace tq::ac3
