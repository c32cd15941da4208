// Whole-file FLAC decoding through the run-time libFLAC binding.
#pragma once

#include <string>

#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

// Decodes every frame into interleaved floats (value / 2^(bits-1)), in
// FLAC's channel order. MD5 checking is on when the library offers it, and a
// mismatch fails the read. Throws std::runtime_error with the binding's and
// decoder's messages; a frame whose rate, channels or depth differ from the
// first fails with "FLAC stream changes format mid-stream".
PcmAudio read_flac_file(const std::string& path);

}  // namespace tq::ac3
