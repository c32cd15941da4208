// The ALAC adaptive dynamic predictor (the encoder's side): turns one
// channel's samples into residuals while it adapts its coefficients.
#pragma once

#include <cstdint>

namespace tq {

// Computes `count` residuals of `input` into `output` with a predictor of
// `order` taps and adapts `coefs` (order entries, wrapping as i16) in place.
//  - channel_bits: the width of the channel's values (1..32); every residual
//    is wrapped to that many bits (two's complement).
//  - denominator_shift: the coefficients' fixed-point shift (the encoder uses 9).
//  - order 0 copies the input (output[0] = input[0], then the rest when the
//    buffers differ); order 31 writes first differences; any other order
//    writes output[0] = input[0], first differences up to index `order`, then
//    the predicted residuals. Nothing is written at or beyond `count` (a
//    count of 0 writes nothing, a count of 1 only output[0]).
//  - input and output must not overlap, except that order 0 may run in place.
//  - order 0..31, channel_bits 1..32, denominator_shift 1..31; any other
//    value writes nothing.
// All arithmetic wraps at 32 bits exactly like two's complement hardware, but
// is computed without signed overflow.
void predict_block(const std::int32_t* input, std::int32_t* output, std::uint32_t count, std::int16_t* coefs,
                   std::uint32_t order, std::uint32_t channel_bits, std::uint32_t denominator_shift);

// One channel of a predict_pair call.
struct PredictorChannel {
    const std::int32_t* input;
    std::int32_t* output;
    std::int16_t* coefs;
    std::uint32_t order;
};

// Independent work a caller hands to predict_pair, done one piece per
// sample between the predictions: the kernel's dependency chain leaves the
// processor idle enough to take it in. step(context, ready) does one piece,
// where both channels' outputs below index `ready` are final; the caller
// finishes whatever is left afterwards.
struct PredictorSideWork {
    void (*step)(void* context, std::uint32_t ready);
    void* context;
};

// The tails of two channels of orders 4 or 8 at once (see
// dynamic_predictor_kernels.h), with the side work if any; `nullptr`
// predicts them one after the other.
using PredictorPairKernel = void (*)(const PredictorChannel& a, const PredictorChannel& b, std::uint32_t count,
                                     std::uint32_t chanshift, std::uint32_t denominator_shift,
                                     const PredictorSideWork* side);

// The pair kernel this processor runs best: the AVX2 one where AVX2 is
// usable, else none.
PredictorPairKernel selected_predictor_pair_kernel();

// predict_block on two channels of the same count, width and shift, with
// exactly the same results. The kernel serves orders 4 and 8 of channels up
// to 24 bits wide whose inputs lie within +-2^24; anything else goes through
// predict_block. Two independent channels run interleaved, which
// hides the latency of each sample's adaptation behind the other channel's.
// `side` (if any) may get some of its steps done meanwhile, or none.
void predict_pair(const PredictorChannel& a, const PredictorChannel& b, std::uint32_t count,
                  std::uint32_t channel_bits, std::uint32_t denominator_shift,
                  PredictorPairKernel kernel = selected_predictor_pair_kernel(),
                  const PredictorSideWork* side = nullptr);

// predict_block, timed into the profile's "Dynamic predictor" row and the row
// of its order (0, 4, 8, 31, other) while profile_enabled is set.
void predict_block_profiled(const std::int32_t* input, std::int32_t* output, std::uint32_t count,
                            std::int16_t* coefs, std::uint32_t order, std::uint32_t channel_bits,
                            std::uint32_t denominator_shift);

// predict_pair, timed as one predictor run per channel (each with half the
// cycles) while profile_enabled is set.
void predict_pair_profiled(const PredictorChannel& a, const PredictorChannel& b, std::uint32_t count,
                           std::uint32_t channel_bits, std::uint32_t denominator_shift,
                           const PredictorSideWork* side = nullptr);

}  // namespace tq
