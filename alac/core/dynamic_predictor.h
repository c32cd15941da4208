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

// predict_block, timed into the profile's "Dynamic predictor" row and the row
// of its order (0, 4, 8, 31, other) while profile_enabled is set.
void predict_block_profiled(const std::int32_t* input, std::int32_t* output, std::uint32_t count,
                            std::int16_t* coefs, std::uint32_t order, std::uint32_t channel_bits,
                            std::uint32_t denominator_shift);

}  // namespace tq
