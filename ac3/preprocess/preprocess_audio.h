// The whole-file preprocessing chain: 7.1 fold, layout checks, conversion to
// 48 kHz, generated LFE or bass management, and the LFE low-pass.
#pragma once

#include "ac3/cli/encoder_options.h"
#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

PcmAudio apply_bass_management(PcmAudio audio, const PreprocessOptions& options);
void apply_lfe_lowpass(PcmAudio& audio);
PcmAudio preprocess_audio(PcmAudio audio, const PreprocessOptions& options);

}  // namespace tq::ac3
