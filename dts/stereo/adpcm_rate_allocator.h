// ADPCM prediction as a rate tool for an already allocated Core payload.
//
// The adaptive allocator (dts/band_allocation) codes every band directly. This stage
// then goes band by band: where a 4-tap predictor from the decoder's codebook
// lets the band be coded at a lower ABITS with no more error than the direct
// coding, it switches prediction on at the cheapest such ABITS; the bits so
// saved (and whatever the allocation left over) are then reinvested one ABITS
// step at a time where they buy the most perceptually weighted error. If the
// result is not at least as good as the plain payload within the budget, the
// plain payload is restored.
//
// Prediction runs closed-loop, exactly as a decoder reconstructs: each band's
// history continues from subframe to subframe and, with HFLAG set, from the
// previous frame's final reconstruction.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dts/bitstream/core_frame.h"
#include "dts/stereo/adpcm_rate_config.h"
#include "dts/stereo/adpcm_rate_result.h"
#include "dts/stereo/stereo_frame_state.h"
#include "dts/psycho/psycho_model.h"
#include "dts/quant/prediction_coding.h"
#include "dts/subband_frame_view.h"

namespace tq::dts {

inline constexpr std::size_t kAdpcmBands = 32;
inline constexpr std::size_t kAdpcmSubframes = 4;

// The best scale of one band's eight samples at a fixed ABITS.
struct ResidualScaleSearch {
    QuantizerChoice quantizer;  // ABITS, the winning scale index, scale, step, product
    PredictionBlock8 coding;    // codes, reconstruction, new history, MSE with that quantiser
    bool found = false;         // false when no scale gave a comparable (non-NaN) MSE
};

// Tries the 6-bit scale indices 0..62 in order (63 is never used) with
// encode_prediction_block8(target, {abits, s}, history, coefficients); the
// lowest MSE wins, a later index only with a strictly lower one.
// `coefficients` points to 4 predictor taps or is null (no prediction).
// Throws std::invalid_argument "null ADPCM rate target" and "ADPCM residual
// ABITS must be 8..26".
ResidualScaleSearch search_residual_scale(const double* target, const PredictionHistory& history,
                                          const double* coefficients, std::uint8_t abits);

// The closed-loop decode of a payload, band by band.
struct AdpcmReconstruction {
    std::vector<double> final_history;  // 128 per channel (AdpcmHistory layout)
    // [subframe][channel][band]: the 4-sample history the band's coding started from.
    std::vector<std::vector<std::array<PredictionHistory, kAdpcmBands>>> entering_history;
    // [subframe][channel][band]: the band's MSE against the subband samples (0 above VQSUB).
    std::vector<std::vector<std::array<double, kAdpcmBands>>> band_mse;
    double distortion = 0.0;  // sum over subframes, channels, bands of MSE x perceptual weight
};

// Codes every band of the payload's four subframes from `entering_history`
// (AdpcmHistory layout; resized to 128 values per channel, missing values
// zero) with the band's quantiser and, where PMODE is 1, the taps of its PVQ
// row, writes the codes into the payload and returns the reconstruction.
// Bands from VQSUB up restart from a zero history. Each subframe's side
// information is validated (validate_subframe_side_info).
// Throws std::invalid_argument "ADPCM rate payload shape mismatch" when the
// payload, the subband blocks and the psycho results disagree in their
// subframes, channels or bands.
AdpcmReconstruction reconstruct_adpcm_payload(const SubbandFrameView& subbands, CorePayload& payload,
                                              const std::vector<double>& entering_history, const PsychoFrame& psycho);

// The bits write_baseline_payload emits for the payload (measured with a
// counting writer, so its checks apply).
std::uint32_t measure_payload_bits(const CorePayload& payload);

// Rewrites `payload` (built by build_adaptive_payload: four subframes, SSC 1,
// VQSUB = SUBS) in place: PMODE, PVQ, ABITS, SCALES, quantisers and codes, and
// updates `history` to the final reconstruction (marked valid), whether the
// ADPCM decisions are kept or the plain payload is restored. The carried
// history is used when `use_carried_history` is set, it is valid and holds
// 128 values per channel; otherwise the frame starts from zeros.
// Throws std::invalid_argument, in order: "ADPCM rate allocator requires 1..5
// channels", "ADPCM rate allocator requires four subframes", "invalid ADPCM
// residual ABITS range", "invalid ADPCM reduction error ratio", "invalid ADPCM
// final MSE tolerance", then "ADPCM rate payload shape mismatch"; and
// std::runtime_error "base payload exceeds ADPCM rate target" (the payload as
// given is above `budget_bits`), "prediction-aware ABITS pass increased
// payload" and "ADPCM reinvestment bit accounting failed".
AdpcmRateResult allocate_adpcm_rate(const SubbandFrameView& subbands, CorePayload& payload, AdpcmHistory& history,
                                    bool use_carried_history, std::uint32_t budget_bits, const PsychoFrame& psycho,
                                    const PredictorSearchSettings& search, const AdpcmRateConfig& config);

}  // namespace tq::dts
