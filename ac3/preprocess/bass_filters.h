// The bass-management filters at 48 kHz: the LR4 crossover (two identical
// Butterworth sections, Q = 1/sqrt 2) for the five main channels, and the
// LFE channel's 120 Hz 8th-order Butterworth low-pass. Every section runs in
// transposed direct form II in doubles (common/dsp/biquad.h); its output is
// rounded to float before it feeds the next section. Every
// dsp::kSettleInterval samples the states are settled, so that in silence
// they come to rest at exactly 0 rather than sink into subnormal numbers.
#pragma once

#include <array>
#include <cstddef>

#include "dsp/biquad.h"

namespace tq::ac3 {

// 2Q of the crossover's sections as this encoder writes it: 2 x (1 / sqrt 2),
// one unit in the last place below sqrt 2.
double crossover_two_q();

// An LR4 run with Lr4::step_rounded (float between its sections), settled
// at least every dsp::kSettleInterval samples.
using Lr4Filter = dsp::Lr4;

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
    std::array<dsp::Biquad, 4> sections_;
    unsigned since_settle_ = 0;  // samples since the states were settled
};

}  // namespace tq::ac3
