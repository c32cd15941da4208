// The per-sample work of coding a band's 24-sample span: each sample's code
// and squared coding error, with one quantiser for the samples before the
// split and another from it on. A plain form and an AVX2 form that gives the
// same codes and the same squares bit for bit; span24_code_samples picks one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dts/quant/nfe_quantizer.h"

namespace tq::dts {

struct Span24SampleCoding {
    std::array<std::int32_t, 24> codes;
    std::array<double, 24> squares;  // (x - dequantised code)^2
};

// `split` is 8, 16 or 24 (24: `first` codes every sample).
void span24_code_samples_plain(const double* x, const NfeBlockQuantizer& first, const NfeBlockQuantizer& second,
                               std::size_t split, Span24SampleCoding& out);
// Needs AVX2 (platform::cpu_has_avx2()).
void span24_code_samples_avx2(const double* x, const NfeBlockQuantizer& first, const NfeBlockQuantizer& second,
                              std::size_t split, Span24SampleCoding& out);
// The AVX2 form where the processor has it, else the plain one.
void span24_code_samples(const double* x, const NfeBlockQuantizer& first, const NfeBlockQuantizer& second,
                         std::size_t split, Span24SampleCoding& out);

}  // namespace tq::dts
