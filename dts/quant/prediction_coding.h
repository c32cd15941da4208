// Closed-loop ADPCM coding of subband samples: each sample's prediction comes
// from the previously *reconstructed* samples, the residual is quantised with
// the block's direct quantiser, and the reconstruction is what a decoder
// computes, saturations included (core_subband_range.h), so encoder and
// decoder never drift apart, however loud the band.
//
// History arrays hold the last four reconstructed samples, most recent first
// (h[0] is the sample just before the run).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dts/quant/adpcm_vq.h"
#include "dts/quant/nfe_quantizer.h"

namespace tq::dts {

using PredictionHistory = std::array<double, 4>;

struct PredictionSpanResult {
    std::vector<std::int32_t> codes;
    std::vector<double> reconstruction;
    PredictionHistory history{};  // after the run, most recent first
    double mse = 0.0;             // mean of (target - reconstruction)^2
};

struct PredictionBlock8 {
    std::array<std::int32_t, 8> codes{};
    std::array<double, 8> reconstruction{};
    PredictionHistory history{};
    double mse = 0.0;
};

// Codes target[0..n-1]. For each t: p = c0 h0 + c1 h1 + c2 h2 + c3 h3 (summed
// in that order; 0 without coefficients) saturated to the subband range, code
// = nfe_quantize(target[t] - p) (0 with ABITS 0), y = nfe_dequantize(code)
// saturated, plus p, saturated again, then the history shifts in y.
// `coefficients` points to 4 values (lags 1..4) or is null for no prediction.
// n == 0 returns the history unchanged and MSE 0.
// Throws std::invalid_argument "null prediction span target" (null with
// n > 0) and the quantiser's ABITS error.
PredictionSpanResult encode_prediction_span(const double* target, std::uint32_t n, const QuantizerChoice& q,
                                            const PredictionHistory& history, const double* coefficients);

// The same for exactly 8 samples (one subband of one Core subframe), without
// allocation. Throws "null ADPCM target block" for a null target.
PredictionBlock8 encode_prediction_block8(const double* target, const QuantizerChoice& q,
                                          const PredictionHistory& history, const double* coefficients);

// The MSE of encode_prediction_block8(target, q_s, history, coefficients) for
// every 6-bit scale index s = 0..62 at once, where q_s is the quantiser of
// ABITS `abits` (8..26) and scale index s: exactly the values the 63 single
// calls give (the same operations in the same order for each scale), computed
// side by side so that the 63 closed loops overlap instead of waiting on one
// another. For scale searches at a fixed ABITS: pick the scale here, then code
// the winner with encode_prediction_block8.
// Throws "null ADPCM target block" and "direct NFE quantizer requires ABITS
// 8..26" (std::invalid_argument).
std::array<double, 63> prediction_block8_mse_by_scale(const double* target, std::uint8_t abits,
                                                      const PredictionHistory& history, const double* coefficients);

// prediction_block8_mse_by_scale for searches that only care about MSEs of at
// most `ceiling`: gives up, returning false (with `mse` unspecified), as soon
// as every scale's running squared error x 0.125 exceeds `ceiling` (or is
// NaN), since no scale can then end at `ceiling` or below. Otherwise returns
// true with every MSE at or below `ceiling` exactly as
// prediction_block8_mse_by_scale gives it; the others are left at some value
// above `ceiling` (scales are given up one group at a time), so the lowest
// MSE and its first scale are the full search's whenever it is at most
// `ceiling`.
// Same errors.
bool prediction_block8_mse_by_scale_up_to(const double* target, std::uint8_t abits, const PredictionHistory& history,
                                          const double* coefficients, double ceiling, std::array<double, 63>& mse);

}  // namespace tq::dts
