// The 16 analysis matrices of the 32-band QMF, derived once per process and
// shared read-only by every bank (128 KiB and a few milliseconds saved per
// bank), in two layouts: row-major for the per-block kernels, and in groups of
// four rows stored column by column for the AVX2 frame kernel, where one
// 256-bit load gives column j of four consecutive rows.
#pragma once

#include <array>
#include <cstddef>

#include "dts/qmf/qmf_matrix.h"

namespace tq::dts {

inline constexpr std::size_t kQmfMatrixCount = 16;  // one per history block
inline constexpr std::size_t kQmfRowGroups = kQmfBands / 4;

struct QmfAnalysisMatrices {
    struct alignas(64) AlignedMatrix {
        QmfMatrix32 m;
    };
    // A_k, row = subband, column = sample of an input block.
    std::array<AlignedMatrix, kQmfMatrixCount> row_major{};
    // lanes[k][g][j][r] = A_k[4g + r][j].
    alignas(64) double lanes[kQmfMatrixCount][kQmfRowGroups][kQmfBands][4] = {};
    double gain = 1.0;
    double basis_error = 0.0;
};

// Derives the matrices, the gain and the basis check (see QmfAnalysisBank)
// into `out`. Throws std::runtime_error with the derivation's message.
void derive_qmf_analysis_matrices(QmfAnalysisMatrices& out);

// The process's matrices: derived on the first call (thread-safe), then the
// same object for the life of the process.
const QmfAnalysisMatrices& shared_qmf_analysis_matrices();

}  // namespace tq::dts
