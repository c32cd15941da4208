// The ten LR4 filters of bass management (low- and high-pass of L, R, C, Ls
// and Rs) over a run of samples, in two interchangeable kernels: SSE2, which
// every x86-64 processor has, with one channel's low- and high-pass side by
// side in a register, and AVX2 with two channels per register. Every lane runs
// exactly run_biquad's operations in the same order, and the low parts are
// summed from +0.0 in the order L, R, C, Ls, Rs, so both kernels give the
// scalar cascade's results bit for bit.
#pragma once

#include <cstddef>

#include "dsp/biquad.h"

namespace tq {

inline constexpr int kCrossoverMains = 5;  // L, R, C, Ls, Rs

// Filter memories by section (the LR4's first and second), channel and
// filter (0 the low-pass, 1 the high-pass).
struct CrossoverStates {
    double z1[2][kCrossoverMains][2] = {};
    double z2[2][kCrossoverMains][2] = {};
};

// Runs `count` samples of the five channels `mains` (in place: each sample
// becomes its high part) through the crossovers; low_sum[i] receives the sum
// of the five low parts of sample i. Both sections of every low-pass use the
// coefficients of `low`, those of every high-pass the coefficients of `high`.
using CrossoverKernel = void (*)(const dsp::Biquad& low, const dsp::Biquad& high, CrossoverStates& states,
                                 float* const* mains, std::size_t count, double* low_sum);

void crossover_kernel_sse2(const dsp::Biquad& low, const dsp::Biquad& high, CrossoverStates& states, float* const* mains,
                           std::size_t count, double* low_sum);
// Only call where tq::platform::cpu_has_avx2() is true.
void crossover_kernel_avx2(const dsp::Biquad& low, const dsp::Biquad& high, CrossoverStates& states, float* const* mains,
                           std::size_t count, double* low_sum);

// AVX2 when the processor has it, else SSE2; chosen once per process.
CrossoverKernel select_crossover_kernel();

}  // namespace tq
