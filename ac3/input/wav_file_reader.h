// Whole-file WAVE/RF64 reading for the whole-file path.
#pragma once

#include <string>

#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

// Reads every sample of a RIFF/WAVE or RF64/WAVE file (16/24/32-bit integer
// or 32-bit float) as interleaved floats. Throws std::runtime_error with the
// reader's messages ("Cannot open input: <path>", "Truncated WAVE/RF64 data
// chunk", ...). The data chunk is limited to 4 GiB on this path.
PcmAudio read_wav_file(const std::string& path);

}  // namespace tq::ac3
