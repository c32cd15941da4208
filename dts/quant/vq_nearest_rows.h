// Exact nearest-row search in a 4-coefficient Q13 codebook, the work behind
// the ADPCM predictor shortlist (adpcm_vq.h).
//
// Distance of row r to target t: d(r) = sum over j = 0..3 of
// (t[j] - table[r][j] / 8192)^2, accumulated from 0.0 in j order. The result
// is the first m rows in exact (d, r) order: nearest first, equal distances
// lower row first. It does not depend on how the search finds them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tq::dts {

// Any table: every row's distance, then a partial sort of the m nearest.
// `target` must hold no NaN (every distance would be NaN, which has no order).
std::vector<std::uint32_t> nearest_vq_rows(const std::array<double, 4>& target, const std::int16_t* table,
                                           std::uint32_t rows, std::uint32_t m);

// The built-in 4096-row codebook, cut into the 128 leaves of a k-d tree (32
// rows each, every leaf with its bounding box): the leaf nearest the target
// first, then the others nearest box first, stopping at the first box that
// lies farther from the target than the current m-th distance, so a typical
// call computes a few hundred distances instead of 4096. Same result as
// nearest_vq_rows over the built-in table. `target` must hold no NaN.
std::vector<std::uint32_t> nearest_builtin_vq_rows(const std::array<double, 4>& target, std::uint32_t m);

// The same with the AVX2 kernels or the plain ones, whatever the processor
// has (the AVX2 form only where it has them): both give the same rows.
std::vector<std::uint32_t> nearest_builtin_vq_rows(const std::array<double, 4>& target, std::uint32_t m, bool avx2);

}  // namespace tq::dts
