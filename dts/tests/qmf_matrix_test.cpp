#include <gtest/gtest.h>

#include <stdexcept>

#include "dts/qmf/qmf_matrix.h"
#include "dts/qmf/qmf_reference_synthesis.h"

namespace {

using tq::dts::kQmfBands;
using tq::dts::QmfMatrix32;

// A scaled permutation: every column's pivot sits in another row, so the
// elimination must swap rows; its inverse is exact in binary.
TEST(QmfMatrix, InverseNeedsPivoting) {
    QmfMatrix32 m{};
    for (std::size_t i = 0; i < kQmfBands; ++i) m[i][(i * 7 + 3) % kQmfBands] = (i % 2) ? -2.0 : 4.0;
    const QmfMatrix32 inv = tq::dts::invert_matrix_32(m);
    const QmfMatrix32 product = tq::dts::multiply_matrix_32(inv, m);
    for (std::size_t i = 0; i < kQmfBands; ++i)
        for (std::size_t j = 0; j < kQmfBands; ++j) EXPECT_EQ(product[i][j], i == j ? 1.0 : 0.0) << i << "," << j;
}

TEST(QmfMatrix, SingularMatrixIsRefused) {
    QmfMatrix32 m = tq::dts::build_qmf_modulation_matrix();
    m[5] = m[9];  // two equal rows
    try {
        tq::dts::invert_matrix_32(m);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DTS QMF modulation matrix is singular");
    }
}

}  // namespace
