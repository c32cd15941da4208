// Design of the 4-tap ADPCM predictor of a run of subband samples (least
// squares over the run), and the decision whether a subband is worth
// predicting once the design is mapped onto the decoder's codebook.
#pragma once

#include <array>
#include <cstdint>

#include "dts/quant/adpcm_vq.h"

namespace tq::dts {

struct PredictorConfig {
    std::uint32_t order = 4;         // must be 4 (the Core predictor's order)
    double minimum_gain_db = 0.0;    // prediction gain a predictor must reach to be used
    double ridge_loading = 0.0;      // diagonal loading x (energy + 1); negative acts as 0
};

struct Lpc4Design {
    PredictorCoefficients coefficients{};  // lags 1..4
    double signal_energy = 0.0;            // mean of x[t]^2, t = 4..n-1
    double residual_mse = 0.0;             // open-loop, with `coefficients`
    double gain_db = 0.0;
    bool valid = false;
    bool use = false;                      // valid and gain_db >= the configured minimum
};

struct SubbandPredictor {
    Lpc4Design design;
    PvqChoice vq;
    bool prediction_on = false;
};

using Augmented4x5 = std::array<std::array<double, 5>, 4>;

// Solves the 4 x 4 system held in columns 0..3 of `m` with right-hand side in
// column 4, by Gauss-Jordan elimination with partial pivoting (the first row
// wins ties of magnitude). False, leaving `out` untouched, when a pivot's
// magnitude falls below 1e-18.
bool solve_4x4(Augmented4x5 m, PredictorCoefficients& out);

// Least-squares 4-tap predictor of x[t] from x[t-1..t-4], t = 4..n-1, with the
// normal equations' diagonal loaded by max(ridge, 0) x (E + 1), E the sum of
// x[t]^2. A failed solve gives coefficients 0, signal energy = residual =
// E / (n - 4), gain 0, not valid. A coefficient magnitude sum above 3.5 (or
// not finite) makes the design invalid and unused, whatever its gain.
// Throws std::invalid_argument "null predictor samples", "DTS Core predictor
// order is 4" and "not enough samples for 4-tap predictor" (n <= 4), in that
// order.
Lpc4Design design_lpc4_predictor(const double* x, std::uint32_t n, const PredictorConfig& config);

// The design, then (when it is worth using) its nearest codebook rows judged
// on the same samples (select_adpcm_pvq_default with `shortlist_size`).
// Prediction is on only when a row was found whose own gain reaches the
// configured minimum; otherwise `vq` is empty or holds the rejected row.
SubbandPredictor choose_subband_predictor(const double* x, std::uint32_t n, const PredictorConfig& config,
                                          std::uint32_t shortlist_size);

}  // namespace tq::dts
