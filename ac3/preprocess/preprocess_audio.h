// The whole-file preprocessing chain: 7.1 fold, layout checks, conversion to
// 48 kHz, generated LFE or bass management, and the LFE low-pass.
#pragma once

#include "ac3/input/pcm_audio.h"
#include "ac3/options/encoder_options.h"

namespace tq::ac3 {

// Generated LFE or bass management (nothing in bass mode 0) with the peak
// guard (bass_guard_gains): in bass-management mode the guard scales all six
// channels by one gain, which goes to `bass_headroom_gain` when given (1 when
// the guard does not act).
PcmAudio apply_bass_management(PcmAudio audio, const PreprocessOptions& options,
                               float* bass_headroom_gain = nullptr);
void apply_lfe_lowpass(PcmAudio& audio);
PcmAudio preprocess_audio(PcmAudio audio, const PreprocessOptions& options, float* bass_headroom_gain = nullptr);

}  // namespace tq::ac3
