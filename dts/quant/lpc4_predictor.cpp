#include "dts/quant/lpc4_predictor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "numeric/det_math.h"

namespace tq::dts {

namespace {

// One column of the elimination, unrolled for column C. Rows are swapped by
// pointer. Column C of every row is never read again once C is eliminated
// (later columns and the right-hand side are), so its entries are not
// written: the values that are read come out of the same operations in the
// same order as in the textbook form (divide the pivot row from column C on,
// subtract f x pivot row from every other row).
template <std::size_t C>
bool eliminate_column(std::array<double*, 4>& row) {
    std::size_t pivot_row = C;
    double pivot_magnitude = std::fabs(row[C][C]);
    for (std::size_t r = C + 1; r < 4; ++r) {
        const double magnitude = std::fabs(row[r][C]);
        const bool larger = magnitude > pivot_magnitude;
        pivot_row = larger ? r : pivot_row;
        pivot_magnitude = larger ? magnitude : pivot_magnitude;
    }
    if (!(pivot_magnitude >= 1e-18)) return false;
    std::swap(row[C], row[pivot_row]);
    double* const p = row[C];
    const double pivot = p[C];
    for (std::size_t k = C + 1; k < 5; ++k) p[k] /= pivot;
    for (std::size_t r = 0; r < 4; ++r) {
        if (r == C) continue;
        double* const q = row[r];
        const double f = q[C];
        for (std::size_t k = C + 1; k < 5; ++k) q[k] -= f * p[k];
    }
    return true;
}

}  // namespace

bool solve_4x4(Augmented4x5 m, PredictorCoefficients& out) {
    std::array<double*, 4> row = {m[0].data(), m[1].data(), m[2].data(), m[3].data()};
    if (!eliminate_column<0>(row) || !eliminate_column<1>(row) || !eliminate_column<2>(row) ||
        !eliminate_column<3>(row))
        return false;
    for (std::size_t i = 0; i < 4; ++i) out[i] = row[i][4];
    return true;
}

Lpc4Design design_lpc4_predictor(const double* x, std::uint32_t n, const PredictorConfig& config) {
    if (x == nullptr) throw std::invalid_argument("null predictor samples");
    if (config.order != 4) throw std::invalid_argument("DTS Core predictor order is 4");
    if (n <= 4) throw std::invalid_argument("not enough samples for 4-tap predictor");

    double energy = 0.0;
    Augmented4x5 m{};
    for (std::uint32_t t = 4; t < n; ++t) {
        const double v[4] = {x[t - 1], x[t - 2], x[t - 3], x[t - 4]};
        energy += x[t] * x[t];
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t j = 0; j < 4; ++j) m[i][j] += v[j] * v[i];
            m[i][4] += v[i] * x[t];
        }
    }
    const double ridge = std::max(config.ridge_loading, 0.0) * (energy + 1.0);
    for (std::size_t i = 0; i < 4; ++i) m[i][i] += ridge;

    const double terms = static_cast<double>(n - 4);
    Lpc4Design design;
    PredictorCoefficients a{};
    if (!solve_4x4(m, a)) {
        design.signal_energy = energy / terms;
        design.residual_mse = design.signal_energy;
        return design;
    }
    design.coefficients = a;
    double sum = 0.0;
    for (std::uint32_t t = 4; t < n; ++t) {
        const double e = x[t] - (a[0] * x[t - 1] + a[1] * x[t - 2] + a[2] * x[t - 3] + a[3] * x[t - 4]);
        sum += e * e;
    }
    design.residual_mse = sum / terms;
    design.signal_energy = energy / terms;
    design.valid = std::isfinite(design.residual_mse);
    if (design.valid) {
        if (design.signal_energy > 1e-30 && design.residual_mse > 0.0)
            design.gain_db = 10.0 * tq::dm::log10(design.signal_energy / design.residual_mse);
        else if (design.signal_energy > 1e-30)
            design.gain_db = 300.0;
    }
    const double magnitude_sum = std::fabs(a[0]) + std::fabs(a[1]) + std::fabs(a[2]) + std::fabs(a[3]);
    if (magnitude_sum > 3.5 || !std::isfinite(magnitude_sum)) design.valid = false;
    design.use = design.valid && design.gain_db >= config.minimum_gain_db;
    return design;
}

SubbandPredictor choose_subband_predictor(const double* x, std::uint32_t n, const PredictorConfig& config,
                                          std::uint32_t shortlist_size) {
    SubbandPredictor result;
    result.design = design_lpc4_predictor(x, n, config);
    if (!result.design.use) return result;
    result.vq = select_adpcm_pvq_default(x, n, result.design.coefficients, shortlist_size);
    result.prediction_on = result.vq.found && result.vq.gain_db >= config.minimum_gain_db;
    return result;
}

}  // namespace tq::dts
