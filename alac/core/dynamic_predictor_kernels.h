// Kernels of predict_pair: the predicted tails (from index order + 1 on) of
// two channels of orders 4 or 8, with the results of predict_block.
#pragma once

#include "alac/core/dynamic_predictor.h"

namespace tq {

// AVX2: each channel's taps in one register (8 lanes for order 8, 4 for
// order 4), oldest sample first; the adaptation's running residual is a
// prefix sum over the lanes and its stop the first lane where it reaches 0
// or changes sign. Run only where
// platform::cpu_has_avx2().
void predictor_pair_kernel_avx2(const PredictorChannel& a, const PredictorChannel& b, std::uint32_t count,
                                std::uint32_t chanshift, std::uint32_t denominator_shift,
                                const PredictorSideWork* side);

}  // namespace tq
