// The 8 codes of one coded band of an adaptive allocation: NfeBlockQuantizer
// of the band's quantiser on each of its samples. A plain form, an AVX2 form
// (four samples a lane set) giving the same codes, and the choice between
// them by the processor.
#pragma once

#include <cstdint>

#include "dts/bitstream/payload_writer.h"
#include "dts/quant/nfe_quantizer.h"

namespace tq::dts {

// codes[i] = NfeBlockQuantizer(q).quantize(samples[i]) for i = 0..7; ABITS
// 8..26 or 0 (all codes 0), else the quantiser's ABITS error.
void band_codes_plain(const double* samples, const QuantizerChoice& q, std::int32_t* codes);

// The same through nfe_codes_avx2. Only for a processor with AVX2.
void band_codes_avx2(const double* samples, const QuantizerChoice& q, std::int32_t* codes);

// band_codes_avx2 where the processor has AVX2, else band_codes_plain.
void band_codes(const double* samples, const QuantizerChoice& q, std::int32_t* codes);

}  // namespace tq::dts
