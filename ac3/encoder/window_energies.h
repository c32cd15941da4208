// The energy of a sound in windows of 256 samples (a short block's
// transform) every 16 samples, as the switch trial hears its codings' errors
// and the signal: each 16-sample hop's squares summed in order, then each
// window's 16 hops in order, added to what `windows` holds. The same sums
// in AVX registers where the CPU has them (the same operations per window,
// the same bits).
#pragma once

#include <cstddef>
#include <span>

#include "ac3/analysis/mdct.h"

namespace tq::ac3 {

inline constexpr std::size_t k_energy_window = 256;
inline constexpr std::size_t k_energy_hop = 16;

// The number of windows in `samples` samples (0 where shorter than one).
constexpr std::size_t energy_windows(std::size_t samples) {
    return samples < k_energy_window ? 0 : (samples - k_energy_window) / k_energy_hop + 1;
}

// Adds each window's energy of `x` to `windows` (energy_windows(x.size())
// long).
void add_window_energies(std::span<const double> x, std::span<double> windows, DctKernel kernel);
void add_window_energies(std::span<const double> x, std::span<double> windows);

}  // namespace tq::ac3
