// Mapping a 4-tap ADPCM predictor onto the prediction VQ codebook that a DTS
// decoder knows (adpcm_vq_table.h): the shortlist of nearest rows, and the
// choice among them by open-loop prediction error.
//
// Coefficients are for lags 1..4: the prediction of x[t] is
// c0 x[t-1] + c1 x[t-2] + c2 x[t-3] + c3 x[t-4], summed in that order.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tq::dts {

using PredictorCoefficients = std::array<double, 4>;

// The codebook row chosen for a run of subband samples.
struct PvqChoice {
    std::uint16_t index = 0;              // VQ row 0..4095
    PredictorCoefficients coefficients{};  // the row / 8192
    double residual_mse = 0.0;             // open-loop, with these coefficients
    double gain_db = 0.0;                  // prediction gain of the row
    bool found = false;                    // false only for an empty shortlist
};

// Row `index` of the built-in codebook / 8192. Index 4096 or more throws
// std::out_of_range "DTS ADPCM PVQ index out of range".
PredictorCoefficients adpcm_vq_coefficients(std::uint16_t index);

// The min(k, rows) rows of `table` (rows x 4 Q13 entries, row-major) nearest
// to `target`, nearest first. Distance d(r) = sum over j = 0..3 of
// (target[j] - table[r][j] / 8192)^2, accumulated from 0.0 in j order.
// Rows are ordered by exact (d, r): equal distances put the lower row first
// (a strict order, unlike a tolerance comparison, so the result is well
// defined). A target holding NaN makes every distance equal, giving rows
// 0..m-1. The built-in codebook is searched through a k-d tree that skips
// rows which cannot qualify (vq_nearest_rows.h); other tables are scanned in
// full. The result is the same either way.
// Throws std::invalid_argument "null ADPCM VQ table" (null with rows > 0) and
// "ADPCM shortlist must be non-zero" (k == 0).
std::vector<std::uint32_t> adpcm_pvq_shortlist(const PredictorCoefficients& target, const std::int16_t* table,
                                               std::uint32_t rows, std::uint32_t k);

// Chooses, among the shortlist of `target`, the row with the lowest open-loop
// residual MSE over t = 4..n-1 of x (mean of e_t^2, e_t = x[t] - prediction).
// Candidates are taken in shortlist order; a later one replaces the best when
// its MSE is lower by more than the relative tolerance (error_compare.h), or
// equal within it with a lower row index.
// Gain: signal = mean of x[t]^2 over t = 4..n-1; 0 when signal <= 1e-30,
// else 10 log10(signal / MSE) when MSE > 0, else 300 dB.
// Throws std::invalid_argument "not enough samples for DTS ADPCM PVQ
// selection" (null x or n <= 4), then the shortlist's errors.
PvqChoice select_adpcm_pvq(const double* x, std::uint32_t n, const PredictorCoefficients& target,
                           const std::int16_t* table, std::uint32_t rows, std::uint32_t k);

// select_adpcm_pvq over the built-in 4096-row codebook.
PvqChoice select_adpcm_pvq_default(const double* x, std::uint32_t n, const PredictorCoefficients& target,
                                   std::uint32_t k);

}  // namespace tq::dts
