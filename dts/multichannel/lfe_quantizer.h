// The LFE channel of a Core frame at LFF 2: 64-fold decimation, so each
// 256-sample subframe carries 4 LFE samples, coded as signed bytes against
// one 7-bit scale index per subframe.
#pragma once

#include <cstdint>

#include "dts/bitstream/core_payload.h"
#include "dts/qmf/qmf_analysis_bank.h"

namespace tq::dts {

inline constexpr std::uint32_t kLfeDecimation = 64;          // LFF 2
inline constexpr std::uint32_t kLfeSamplesPerSubframe = 4;  // 256 / 64
inline constexpr std::uint32_t kLfeSubframeSamples = 256;

// A decoder rebuilds the LFE with a 512-tap, 64-fold interpolation filter
// centred on its input: the LFE comes out 256 samples late. The main channels
// come out kQmfDelaySamples (480) late through the analysis and synthesis
// banks. Delaying the LFE input by the difference before the decimation makes
// the two decode in step.
inline constexpr std::uint32_t kLfeInterpolationDelaySamples = 256;
inline constexpr std::uint32_t kLfeAlignmentDelaySamples = kQmfDelaySamples - kLfeInterpolationDelaySamples;  // 224

// Fills subframe.lfe_codes (resized to 4) and subframe.lfe_scale_index from
// the LFE input of subframe k (0..3): the samples at 256k, 256k + 64,
// 256k + 128 and 256k + 192 of `lfe` (1024 doubles, full scale -1..1; plain
// decimation, no filter: the LFE is taken as band-limited already).
// Scale index: 0 for four zeros, else the smallest i in 0..124 with
// peak / 4.445 <= S7(i) x 2^-23 (124 when none); codes = sample / (S7(i) x
// 2^-23 x 0.035) rounded to nearest, ties to even, clamped to -128..127.
// Throws std::invalid_argument "null LFE PCM" for a null `lfe` and
// "LFE subframe index out of range" for k above 3.
void quantize_lfe_subframe(CoreSubframe& subframe, const double* lfe, std::uint32_t k);

}  // namespace tq::dts
