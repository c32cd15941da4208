/*
 * Maps a designed 4-tap predictor onto a Q13 prediction codebook. shortlist finds the rows nearest
 * to the target, and select_adpcm_pvq scores each of them by open-loop residual MSE and keeps the
 * best under the tolerance rule of error_compare.h. open_loop_mse computes the MSEs in chunks of
 * at most 64 candidates, with its AVX2 path chosen once per process. The prediction gain then
 * comes from the signal energy of the same samples.
 */
#include "dts/quant/adpcm_vq.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dts/quant/adpcm_vq_table.h"
#include "dts/quant/error_compare.h"
#include "dts/quant/open_loop_error.h"
#include "dts/quant/vq_nearest_rows.h"
#include "numeric/det_math.h"
#include "platform/cpu_features.h"

namespace tq::dts {
namespace {

bool has_nan(const PredictorCoefficients& t) {
    return std::isnan(t[0]) || std::isnan(t[1]) || std::isnan(t[2]) || std::isnan(t[3]);
}

std::vector<std::uint32_t> shortlist(const PredictorCoefficients& target, const std::int16_t* table,
                                     std::uint32_t rows, std::uint32_t k) {
    if (table == nullptr && rows > 0) throw std::invalid_argument("null ADPCM VQ table");
    if (k == 0) throw std::invalid_argument("ADPCM shortlist must be non-zero");
    const std::uint32_t m = std::min(k, rows);
    // m is 0 only when the table has no rows; the empty result leaves select_adpcm_pvq returning
    // an entry whose found is false.
    if (m == 0) return {};
    if (has_nan(target)) {  // every distance NaN, all equal: the first rows
        std::vector<std::uint32_t> first(m);
        for (std::uint32_t i = 0; i < m; ++i) first[i] = i;
        return first;
    }
    // Only the built-in table is recognised, by its address and row count together; any other
    // pointer, even to equal data, takes the full scan.
    if (table == kAdpcmVqTable.data() && rows == kAdpcmVqRows) return nearest_builtin_vq_rows(target, m);
    return nearest_vq_rows(target, table, rows, m);
}

}  // namespace

PredictorCoefficients adpcm_vq_coefficients(std::uint16_t index) {
    if (index >= kAdpcmVqRows) throw std::out_of_range("DTS ADPCM PVQ index out of range");
    PredictorCoefficients c;
    // Q13 to double: an entry of 8192 gives 1.0, and -4096 gives -0.5.
    for (std::size_t j = 0; j < kAdpcmVqOrder; ++j) c[j] = kAdpcmVqTable[index * kAdpcmVqOrder + j] / kAdpcmVqQ13Scale;
    return c;
}

std::vector<std::uint32_t> adpcm_pvq_shortlist(const PredictorCoefficients& target, const std::int16_t* table,
                                               std::uint32_t rows, std::uint32_t k) {
    return shortlist(target, table, rows, k);
}

PvqChoice select_adpcm_pvq(const double* x, std::uint32_t n, const PredictorCoefficients& target,
                           const std::int16_t* table, std::uint32_t rows, std::uint32_t k) {
    if (x == nullptr || n <= 4) throw std::invalid_argument("not enough samples for DTS ADPCM PVQ selection");
    const std::vector<std::uint32_t> candidates = shortlist(target, table, rows, k);
    PvqChoice best;
    if (candidates.empty()) return best;
    // Function-local static: the CPU query runs once, on the first call, and is shared by later
    // calls.
    static const bool avx2 = platform::cpu_has_avx2();
    constexpr std::size_t kChunk = 64;  // candidates' errors computed at a time
    double row_mse[kChunk];
    std::uint32_t best_row = 0;
    const double terms = static_cast<double>(n - 4);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // At the start of each chunk, open_loop_mse fills row_mse for up to 64 candidates, and
        // row_mse[i % 64] then belongs to candidate i; with 100 candidates, i = 0 fills 64 entries
        // and i = 64 fills 36.
        if (i % kChunk == 0) {
            const auto count = static_cast<std::uint32_t>(std::min(kChunk, candidates.size() - i));
            open_loop_mse(x, n, table, candidates.data() + i, count, row_mse, avx2);
        }
        const std::uint32_t row = candidates[i];
        const std::int16_t* entry = table + std::size_t{row} * kAdpcmVqOrder;
        const double c0 = entry[0] / kAdpcmVqQ13Scale, c1 = entry[1] / kAdpcmVqQ13Scale;
        const double c2 = entry[2] / kAdpcmVqQ13Scale, c3 = entry[3] / kAdpcmVqQ13Scale;
        const double mse = row_mse[i % kChunk];
        // Candidates come in distance order, not row order, so the row clause matters: with a best
        // of 1.0 at row 7, a candidate of 1.0 + 5e-9 at row 3 is within the tolerance of about
        // 1e-8 and replaces it.
        const bool replace = !best.found || error_clearly_below(mse, best.residual_mse) ||
                             (errors_equal_within_tolerance(mse, best.residual_mse) && row < best_row);
        if (replace) {
            best_row = row;
            best.index = static_cast<std::uint16_t>(row);
            best.coefficients = {c0, c1, c2, c3};
            best.residual_mse = mse;
            best.found = true;
        }
    }
    double energy = 0.0;
    // Energy covers the same t = 4..n-1 as the MSE, so both are means over n - 4 terms.
    for (std::uint32_t t = 4; t < n; ++t) energy += x[t] * x[t];
    const double signal = energy / terms;
    if (signal <= 1e-30)
        best.gain_db = 0.0;
    else if (best.residual_mse > 0.0)
        best.gain_db = 10.0 * tq::dm::log10(signal / best.residual_mse);
    else
        best.gain_db = 300.0;
    return best;
}

PvqChoice select_adpcm_pvq_default(const double* x, std::uint32_t n, const PredictorCoefficients& target,
                                   std::uint32_t k) {
    return select_adpcm_pvq(x, n, target, kAdpcmVqTable.data(), kAdpcmVqRows, k);
}

}  // namespace tq::dts
