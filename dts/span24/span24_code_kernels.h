// The per-sample work of coding a block of subband samples with one
// quantiser: each sample's code and squared coding error. A plain form and an
// AVX2 form that gives the same codes and the same squares bit for bit;
// code_block_samples picks one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dts/quant/nfe_quantizer.h"

namespace tq::dts {

// codes[i] = q.quantize(x[i]); squares[i] = (x[i] - q.dequantize(codes[i]))^2.
void code_block_samples_plain(const double* x, std::size_t n, const NfeBlockQuantizer& q, std::int32_t* codes,
                              double* squares);
// Needs AVX2 (platform::cpu_has_avx2()).
void code_block_samples_avx2(const double* x, std::size_t n, const NfeBlockQuantizer& q, std::int32_t* codes,
                             double* squares);
// The AVX2 form where the processor has it, else the plain one.
void code_block_samples(const double* x, std::size_t n, const NfeBlockQuantizer& q, std::int32_t* codes,
                        double* squares);

}  // namespace tq::dts
