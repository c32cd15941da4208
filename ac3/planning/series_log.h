// A logarithm from plain arithmetic (the same bits on every processor), and
// the sum of many, for the spectral flatness that picks which exponent
// strategies a channel tries.
#pragma once

#include <cstddef>

#include "ac3/analysis/mdct.h"

namespace tq::ac3 {

// log x for a normal positive x to within 1e-12: x = m 2^k with m in
// [sqrt(1/2), sqrt(2)), and log m = 2 atanh z with z = (m - 1) / (m + 1),
// |z| < 0.1716, by its series to z^13 (the rest is below 5e-13). NaN for any
// other x.
double series_log(double x);

// series_log(x[i] + offset) summed for i = 0..count-1 in order. The kernel
// (the transforms' DctKernel) only says how: avx2 takes four logarithms at
// once, each lane the plain one's operations in the same order, and both
// give the same bits; tests compare them (avx2 only where the CPU has it).
double sum_of_series_logs(const double* x, std::size_t count, double offset, DctKernel kernel);

}  // namespace tq::ac3
