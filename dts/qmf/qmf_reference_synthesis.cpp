/*
 * Builds the cosine-modulation stage of the 32-band synthesis bank as a matrix and runs the bank
 * block by block. The tables are filled once, modulate applies the stage to one vector, and the
 * matrix is read off column by column from its responses to unit vectors. The constructor stores
 * that matrix and its inverse and checks their product against the identity. Each synthesize_block
 * puts the modulated input at the front of the history, runs the prototype over it, emits one
 * finished half of the accumulator and carries the other half into the next call.
 */
#include "dts/qmf/qmf_reference_synthesis.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dts/qmf/qmf_kernels.h"
#include "dts/qmf/qmf_prototype.h"
#include "numeric/det_math.h"

namespace tq::dts {

namespace {

constexpr std::size_t kHalf = kQmfBands / 2;
constexpr double kPi = 3.141592653589793;

// The cosines of the modulation stage. Each argument is formed as the product
// of its integer factors, times pi, times a power-of-two fraction, in that order.
struct ModulationTables {
    double odd[kHalf][kHalf];   // cos((2i+1)(2k+1) pi / 64), [k][i]
    double even[kHalf][kHalf];  // cos(i (2k+1) pi / 32), [k][i]
    double sum_scale[kHalf];    // 0.25 / (2 cos((2k+1) pi / 128))
    double diff_scale[kHalf];   // -0.25 / (2 sin((2k+1) pi / 128))
};

ModulationTables make_modulation_tables() {
    ModulationTables t{};
    for (std::size_t k = 0; k < kHalf; ++k) {
        const double k_odd = static_cast<double>(2 * k + 1);
        for (std::size_t i = 0; i < kHalf; ++i) {
            // The integer factors are multiplied in size_t before conversion, so the product is
            // exact; the largest is 31 x 31 = 961.
            t.odd[k][i] = tq::dm::cos(static_cast<double>((2 * i + 1) * (2 * k + 1)) * kPi * (1.0 / 64.0));
            t.even[k][i] = tq::dm::cos(static_cast<double>(i * (2 * k + 1)) * kPi * (1.0 / 32.0));
        }
        t.sum_scale[k] = 0.25 / (2.0 * tq::dm::cos(k_odd * kPi * (1.0 / 128.0)));
        t.diff_scale[k] = -0.25 / (2.0 * tq::dm::sin(k_odd * kPi * (1.0 / 128.0)));
    }
    return t;
}

// The modulation stage applied to one 32-value input.
QmfVector32 modulate(const ModulationTables& t, const QmfVector32& x) {
    QmfVector32 h{};
    for (std::size_t k = 0; k < kHalf; ++k) {
        double a = 0.0;
        // Adjacent inputs are summed in pairs (x[1]+x[0], x[3]+x[2], ...) before weighting by the
        // odd cosines.
        for (std::size_t i = 0; i < kHalf; ++i) a += t.odd[k][i] * (x[2 * i + 1] + x[2 * i]);
        double b = 0.0;
        for (std::size_t i = 0; i < kHalf; ++i) {
            // Here the pairs are shifted by one, (x[1]+x[2], x[3]+x[4], ...), so x[0] stands alone
            // at i = 0 and x[31] is never read.
            const double s = (i == 0) ? x[0] : x[2 * i - 1] + x[2 * i];
            b += s * t.even[k][i];
        }
        // The sum and the difference of the two partial results fill mirrored outputs: k = 0 gives
        // h[0] and h[31].
        h[k] = t.sum_scale[k] * (a + b);
        h[kQmfBands - 1 - k] = t.diff_scale[k] * (a - b);
    }
    return h;
}

}  // namespace

QmfMatrix32 build_qmf_modulation_matrix() {
    const ModulationTables tables = make_modulation_tables();
    QmfMatrix32 m{};
    for (std::size_t j = 0; j < kQmfBands; ++j) {
        QmfVector32 unit{};
        unit[j] = 1.0;
        // modulate is linear in x, so its response to e_j is exactly column j of the matrix.
        const QmfVector32 column = modulate(tables, unit);
        for (std::size_t i = 0; i < kQmfBands; ++i) m[i][j] = column[i];
    }
    return m;
}

QmfReferenceSynthesis::QmfReferenceSynthesis()
    : modulation_(build_qmf_modulation_matrix()), inverse_(invert_matrix_32(modulation_)) {
    const QmfMatrix32 product = multiply_matrix_32(inverse_, modulation_);
    double worst = 0.0;
    for (std::size_t i = 0; i < kQmfBands; ++i) {
        for (std::size_t j = 0; j < kQmfBands; ++j) {
            const double e = std::fabs(product[i][j] - (i == j ? 1.0 : 0.0));
            if (!(e <= worst)) worst = e;  // a NaN sticks
        }
    }
    inverse_error_ = worst;
    // Written as !(... <= ...) so that a NaN error also fails validation.
    if (!(inverse_error_ <= 1e-10)) throw std::runtime_error("DTS QMF modulation inverse failed validation");
}

void QmfReferenceSynthesis::reset() {
    history_.fill(0.0);
    accumulator_.fill(0.0);
}

void QmfReferenceSynthesis::synthesize_block(std::span<const double, kQmfBands> in,
                                             std::span<double, kQmfBands> out) {
    const auto& c = qmf_prototype();
    auto& h = history_;
    auto& z = accumulator_;
    // The newest modulated block overwrites h[0..31]; the previous call's shift has already moved
    // the older blocks toward the end.
    apply_scalar_kernel(std::span<double, kQmfBands>(h.data(), kQmfBands), modulation_, in);
    for (std::size_t i = 0; i < kQmfBands; ++i) {
        const std::size_t k = kQmfBands - 1 - i;
        // j takes the values 0, 64, ..., 448, eight steps per i; for i = 0 (k = 31) the taps are
        // c[0], c[64], ..., c[448] and c[32], c[96], ..., c[480].
        for (std::size_t j = 0; j < kQmfPrototypeTaps; j += 2 * kQmfBands) {
            z[i] += (h[i + j] - h[k + j]) * c[i + j];
            z[i + kQmfBands] += (-h[i + j] - h[k + j]) * c[i + j + kQmfBands];
        }
    }
    // The output is copied before z shifts, since the shift overwrites its first half.
    std::copy(z.begin(), z.begin() + kQmfBands, out.begin());
    // copy_backward is needed because source and destination overlap with the destination to the
    // right; the oldest 32 values drop off the end.
    std::copy_backward(h.begin(), h.end() - kQmfBands, h.end());
    // The second half, the partial sums for the next block, moves to the front, and the back half
    // is zeroed for fresh accumulation.
    std::copy(z.begin() + kQmfBands, z.end(), z.begin());
    std::fill(z.begin() + kQmfBands, z.end(), 0.0);
}

}  // namespace tq::dts
