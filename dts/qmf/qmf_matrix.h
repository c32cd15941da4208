// Plain 32 x 32 matrices and 32-vectors of the 32-band QMF, and the few
// dense operations its derivation needs (off the per-frame path).
#pragma once

#include <array>
#include <cstddef>

namespace tq::dts {

inline constexpr std::size_t kQmfBands = 32;

using QmfVector32 = std::array<double, kQmfBands>;
// Row-major: m[row][column]. Kernels take &m[0][0] as 1024 contiguous doubles.
using QmfMatrix32 = std::array<QmfVector32, kQmfBands>;
static_assert(sizeof(QmfMatrix32) == kQmfBands * kQmfBands * sizeof(double), "rows must be contiguous");

// Gauss-Jordan inverse of `m` with partial pivoting. For each column c the
// pivot is the first row r >= c of largest |a[r][c]| (a later row replaces it
// only when strictly larger); rows with |factor| < 1e-20 are not eliminated.
// Throws std::runtime_error("DTS QMF modulation matrix is singular") when a
// pivot magnitude is below 1e-14.
QmfMatrix32 invert_matrix_32(const QmfMatrix32& m);

// a x b. Row i of the result accumulates a[i][k] x (row k of b) for k = 0..31
// in ascending order, each product rounded before it is added.
QmfMatrix32 multiply_matrix_32(const QmfMatrix32& a, const QmfMatrix32& b);

}  // namespace tq::dts
