#include "dts/quant/adpcm_vq.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "dts/quant/adpcm_vq_table.h"
#include "dts/quant/error_compare.h"
#include "numeric/det_math.h"

namespace tq::dts {
namespace {

// Rows are scored in chunks into a stack buffer, so the distance loop runs
// without branches (and vectorises) and the selection pass stays separate.
constexpr std::uint32_t kChunkRows = 256;

// The built-in codebook as four coefficient columns of doubles (entry / 8192,
// exact), so that one lane of a vector loop computes one row's distance with
// exactly the scalar sequence of operations.
struct VqColumns {
    std::array<std::array<double, kAdpcmVqRows>, kAdpcmVqOrder> c{};
};

constexpr VqColumns kVqColumns = [] {
    VqColumns out;
    for (std::size_t r = 0; r < kAdpcmVqRows; ++r)
        for (std::size_t j = 0; j < kAdpcmVqOrder; ++j)
            out.c[j][r] = kAdpcmVqTable[r * kAdpcmVqOrder + j] / kAdpcmVqQ13Scale;
    return out;
}();

using Scored = std::pair<double, std::uint32_t>;  // (distance, row), ordered lexicographically

// Keeps the m smallest (d, r) pairs in a max-heap. Rows arrive in ascending
// order, so a newcomer beats the heap's top exactly when its distance is
// strictly smaller: at equal distance the earlier (lower) row stays.
class NearestRows {
public:
    explicit NearestRows(std::uint32_t m) : m_(m) { heap_.reserve(m); }

    void offer(const double* distances, std::uint32_t first_row, std::uint32_t count) {
        std::uint32_t i = 0;
        for (; i < count && heap_.size() < m_; ++i) {
            heap_.emplace_back(distances[i], first_row + i);
            std::push_heap(heap_.begin(), heap_.end());
        }
        for (; i < count; ++i) {
            if (!(distances[i] < heap_.front().first)) continue;
            std::pop_heap(heap_.begin(), heap_.end());
            heap_.back() = Scored{distances[i], first_row + i};
            std::push_heap(heap_.begin(), heap_.end());
        }
    }

    std::vector<std::uint32_t> rows_in_order() {
        std::sort_heap(heap_.begin(), heap_.end());
        std::vector<std::uint32_t> out;
        out.reserve(heap_.size());
        for (const auto& s : heap_) out.push_back(s.second);
        return out;
    }

private:
    std::uint32_t m_;
    std::vector<Scored> heap_;
};

bool has_nan(const PredictorCoefficients& t) {
    return std::isnan(t[0]) || std::isnan(t[1]) || std::isnan(t[2]) || std::isnan(t[3]);
}

std::vector<std::uint32_t> first_rows(std::uint32_t m) {
    std::vector<std::uint32_t> out(m);
    for (std::uint32_t i = 0; i < m; ++i) out[i] = i;
    return out;
}

void distances_of_table(const PredictorCoefficients& t, const std::int16_t* table, std::uint32_t first,
                        std::uint32_t count, double* out) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int16_t* row = table + std::size_t{first + i} * kAdpcmVqOrder;
        const double e0 = t[0] - row[0] / kAdpcmVqQ13Scale;
        const double e1 = t[1] - row[1] / kAdpcmVqQ13Scale;
        const double e2 = t[2] - row[2] / kAdpcmVqQ13Scale;
        const double e3 = t[3] - row[3] / kAdpcmVqQ13Scale;
        out[i] = e0 * e0 + e1 * e1 + e2 * e2 + e3 * e3;
    }
}

void distances_of_builtin(const PredictorCoefficients& t, std::uint32_t first, std::uint32_t count,
                          double* out) {
    const double* c0 = kVqColumns.c[0].data() + first;
    const double* c1 = kVqColumns.c[1].data() + first;
    const double* c2 = kVqColumns.c[2].data() + first;
    const double* c3 = kVqColumns.c[3].data() + first;
    const double t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
    for (std::uint32_t i = 0; i < count; ++i) {
        const double e0 = t0 - c0[i];
        const double e1 = t1 - c1[i];
        const double e2 = t2 - c2[i];
        const double e3 = t3 - c3[i];
        out[i] = e0 * e0 + e1 * e1 + e2 * e2 + e3 * e3;
    }
}

std::vector<std::uint32_t> shortlist(const PredictorCoefficients& target, const std::int16_t* table,
                                     std::uint32_t rows, std::uint32_t k) {
    if (table == nullptr && rows > 0) throw std::invalid_argument("null ADPCM VQ table");
    if (k == 0) throw std::invalid_argument("ADPCM shortlist must be non-zero");
    const std::uint32_t m = std::min(k, rows);
    if (m == 0) return {};
    if (has_nan(target)) return first_rows(m);
    const bool builtin = table == kAdpcmVqTable.data() && rows <= kAdpcmVqRows;
    NearestRows nearest(m);
    double distances[kChunkRows];
    for (std::uint32_t first = 0; first < rows; first += kChunkRows) {
        const std::uint32_t count = std::min(kChunkRows, rows - first);
        if (builtin)
            distances_of_builtin(target, first, count, distances);
        else
            distances_of_table(target, table, first, count, distances);
        nearest.offer(distances, first, count);
    }
    return nearest.rows_in_order();
}

}  // namespace

PredictorCoefficients adpcm_vq_coefficients(std::uint16_t index) {
    if (index >= kAdpcmVqRows) throw std::out_of_range("DTS ADPCM PVQ index out of range");
    PredictorCoefficients c;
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
    std::uint32_t best_row = 0;
    const double terms = static_cast<double>(n - 4);
    for (const std::uint32_t row : candidates) {
        const std::int16_t* entry = table + std::size_t{row} * kAdpcmVqOrder;
        const double c0 = entry[0] / kAdpcmVqQ13Scale, c1 = entry[1] / kAdpcmVqQ13Scale;
        const double c2 = entry[2] / kAdpcmVqQ13Scale, c3 = entry[3] / kAdpcmVqQ13Scale;
        double sum = 0.0;
        for (std::uint32_t t = 4; t < n; ++t) {
            const double e = x[t] - (c0 * x[t - 1] + c1 * x[t - 2] + c2 * x[t - 3] + c3 * x[t - 4]);
            sum += e * e;
        }
        const double mse = sum / terms;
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
