// Open-loop prediction error of codebook rows over a run of samples: the
// work behind choosing a prediction codebook row (adpcm_vq.h).
#pragma once

#include <cstdint>

namespace tq::dts {

// For each of the `count` rows listed in `rows` (4 Q13 entries each in
// `table`, coefficients entry / 8192 for lags 1..4): the mean over t = 4..n-1
// of e_t^2, e_t = x[t] - (c0 x[t-1] + c1 x[t-2] + c2 x[t-3] + c3 x[t-4]),
// products summed in that order and the squares from 0.0 in t order, divided
// by n - 4. With `avx2` (only where the processor has it) four rows go side
// by side in vector lanes, each lane with the same operations in the same
// order: the same values bit for bit. n must be above 4.
void open_loop_mse(const double* x, std::uint32_t n, const std::int16_t* table, const std::uint32_t* rows,
                   std::uint32_t count, double* mse, bool avx2);

}  // namespace tq::dts
