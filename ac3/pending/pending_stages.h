// Stand-ins for the stages that later work brings (the spectral report's
// transforms). Each stops a request it cannot serve yet with a clear
// "... is not built yet" error. Replace each with the real stage and delete
// its stand-in from pending_stages.cpp.
#pragma once

#include <iosfwd>

#include "ac3/cli/encoder_options.h"
#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

// The spectral report on the 48 kHz audio. With the block analysis and
// exponent planning in place this is cli/spectral_report.h's
//   write_spectral_report(out, audio, gain_range_code, mdct_long, extract_exponents,
//       [](const Exponents256& e, std::uint32_t n) {
//           return prepare_exponent_set(std::vector<std::uint8_t>(e.begin(), e.end()), k_exp_d15, n); });
void print_spectral_report(std::ostream& out, const PcmAudio& audio);

}  // namespace tq::ac3
