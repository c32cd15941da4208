// Stand-ins for the stages that later work brings (the spectral report's
// transforms). Each stops a request it cannot serve yet with a clear
// "... is not built yet" error. Replace each with the real stage and delete
// its stand-in from pending_stages.cpp.
#pragma once

#include <iosfwd>

#include "ac3/cli/encoder_options.h"
#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

// The spectral report on the 48 kHz audio.
void print_spectral_report(std::ostream& out, const PcmAudio& audio);

}  // namespace tq::ac3
