// The DTS Coherent Acoustics 32-band synthesis (interpolation) bank with the
// perfect-reconstruction prototype, as a decoder runs it: the reference from
// which the analysis bank derives its matrices. Not on the per-frame path.
#pragma once

#include <array>
#include <span>

#include "dts/qmf/qmf_matrix.h"
#include "dts/qmf/qmf_prototype_table.h"

namespace tq::dts {

// The synthesis bank's cosine-modulation stage as a matrix: column j is the
// stage's response to the unit vector e_j. Its cosines come from the
// deterministic math layer, so the matrix is the same on every processor.
QmfMatrix32 build_qmf_modulation_matrix();

class QmfReferenceSynthesis {
public:
    // Builds the modulation matrix and checks that it inverts cleanly.
    // Throws std::runtime_error: "DTS QMF modulation matrix is singular",
    // "DTS QMF modulation inverse failed validation" (|inverse x M - I| > 1e-10).
    // The FIR history and the accumulator start at zero.
    QmfReferenceSynthesis();

    // Zeroes the FIR history and the accumulator (a fresh run).
    void reset();

    // One synthesis step: 32 subband values in, 32 output samples out.
    // An impulse in subband j at block 0 comes out over blocks 0..15.
    void synthesize_block(std::span<const double, kQmfBands> in, std::span<double, kQmfBands> out);

    const QmfMatrix32& modulation_matrix() const { return modulation_; }
    // Largest |(inverse x M)[i][j] - (i == j)|: how well the stage inverts.
    double inverse_error() const { return inverse_error_; }

private:
    QmfMatrix32 modulation_;
    QmfMatrix32 inverse_;
    double inverse_error_ = 0.0;
    std::array<double, kQmfPrototypeTaps> history_{};  // modulated blocks, newest first
    std::array<double, 2 * kQmfBands> accumulator_{};  // this block's and the next block's outputs
};

}  // namespace tq::dts
