// Stand-ins for the stages that later work brings (the non-silent frame
// encoder `encode_frame` of wholefile/frame_encoder.h, the 48 kHz preprocessing
// chain, matrix decode, the spectral report's transforms, the streaming
// drivers). Each stops a request it cannot serve yet with a clear
// "... is not built yet" error. Replace each with the real stage and delete
// its stand-in from pending_stages.cpp.
#pragma once

#include <iosfwd>

#include "ac3/cli/encoder_options.h"
#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

// The whole-file chain to 48 kHz. Serves what needs no processing: 48 kHz
// mono, stereo or 5.1 without bass options.
PcmAudio preprocess_audio(PcmAudio&& audio, const PreprocessOptions& options);

// Stereo to a 5.1 bed.
PcmAudio matrix_decode_to_5_1(PcmAudio&& audio, double rear_delay_ms, MatrixSteeringStats& stats);

// The spectral report on the 48 kHz audio.
void print_spectral_report(std::ostream& out, const PcmAudio& audio);

// Whether the streaming drivers exist; until they do, every run takes the
// whole-file path, which writes the same frames.
bool streaming_drivers_built();

}  // namespace tq::ac3
