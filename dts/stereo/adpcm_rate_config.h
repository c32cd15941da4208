// Settings of the ADPCM stage of the rate-optimised stereo frame: how the
// per-band predictor is searched, and how prediction trades bits against
// error. Plain copyable records; the defaults are the values the stereo
// drivers use for every frame.
#pragma once

#include <cstdint>

namespace tq::dts {

struct PredictorSearchSettings {
    double minimum_prediction_gain_db = 3.0;  // a predictor must reach this gain to be used
    std::uint32_t shortlist_size = 24;        // nearest codebook rows judged per band
};

struct AdpcmRateConfig {
    std::uint8_t min_residual_abits = 8;   // lowest ABITS a predicted band may drop to; >= 8
    std::uint8_t max_residual_abits = 26;  // highest ABITS of a predicted or reinvested band; <= 26
    double reduction_error_ratio = 1.0;    // a cheaper predicted coding may have at most this x the error; > 0
    bool reinvest_saved_bits = true;       // spend the bits prediction saved on finer quantisers
    double minimum_improvement = 1e-24;    // MSE gain a reinvestment step must exceed
    double final_mse_tolerance = 1e-9;     // relative distortion the ADPCM result may exceed the plain one by; >= 0
};

}  // namespace tq::dts
