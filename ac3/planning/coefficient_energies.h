// Squares of transform coefficients added to a channel's running energies,
// for the bandwidth and flatness a frame is planned with.
#pragma once

#include <cstddef>

#include "ac3/analysis/mdct.h"

namespace tq::ac3 {

// energies[k] += x[k]^2 for k = 0..count-1; a non-finite square (NaN input,
// or a square past the largest double) adds nothing, as that coefficient is
// coded as silence. The kernel (the transforms' DctKernel) only says how:
// avx2 takes four coefficients at once, and both give the same bits; tests
// compare them (avx2 only where the CPU has it).
void add_energies(const double* x, double* energies, std::size_t count, DctKernel kernel);

}  // namespace tq::ac3
