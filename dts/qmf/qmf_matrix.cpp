/*
 * Dense 32 x 32 inverse and product used when deriving the QMF matrices. The inverse runs
 * Gauss-Jordan elimination on a working copy `a` and applies every row operation to `inv` as well,
 * which starts as the identity, so inv x m equals a throughout; once `a` is reduced to the
 * identity, `inv` is the inverse. The product is independent of the inverse.
 */
#include "dts/qmf/qmf_matrix.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace tq::dts {

QmfMatrix32 invert_matrix_32(const QmfMatrix32& m) {
    constexpr std::size_t n = kQmfBands;
    QmfMatrix32 a = m;
    QmfMatrix32 inv{};
    for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0;

    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot_row = c;
        double pivot_magnitude = std::fabs(a[c][c]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double magnitude = std::fabs(a[r][c]);
            if (magnitude > pivot_magnitude) {
                pivot_magnitude = magnitude;
                pivot_row = r;
            }
        }
        // The test uses the largest entry left in column c, so a singular or near-singular matrix
        // stops here before any division by the pivot.
        if (pivot_magnitude < 1e-14) throw std::runtime_error("DTS QMF modulation matrix is singular");
        if (pivot_row != c) {
            // Both matrices swap the same rows, which keeps inv x m equal to a.
            std::swap(a[pivot_row], a[c]);
            std::swap(inv[pivot_row], inv[c]);
        }
        const double pivot = a[c][c];
        for (std::size_t j = 0; j < n; ++j) {
            a[c][j] /= pivot;
            inv[c][j] /= pivot;
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            if (std::fabs(f) < 1e-20) continue;
            for (std::size_t j = 0; j < n; ++j) {
                a[r][j] -= f * a[c][j];
                inv[r][j] -= f * inv[c][j];
            }
        }
    }
    return inv;
}

QmfMatrix32 multiply_matrix_32(const QmfMatrix32& a, const QmfMatrix32& b) {
    QmfMatrix32 p{};
    for (std::size_t i = 0; i < kQmfBands; ++i) {
        for (std::size_t k = 0; k < kQmfBands; ++k) {
            const double f = a[i][k];
            // The i, k, j order walks rows of b and p contiguously; p starts at zero because it is
            // value-initialised.
            for (std::size_t j = 0; j < kQmfBands; ++j) p[i][j] += f * b[k][j];
        }
    }
    return p;
}

}  // namespace tq::dts
