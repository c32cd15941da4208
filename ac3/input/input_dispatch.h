// Choosing the whole-file reader by the input's extension.
#pragma once

#include <string>

#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

// From the path's last '.' (searched in the whole path, directories
// included) to the end, lower-cased; empty when there is no '.'.
std::string lowercase_extension(const std::string& path);

// .wav/.wave/.rf64 -> read_wav_file, .flac -> read_flac_file; anything else
// throws "Unsupported input extension; use WAV/RF64 or FLAC".
PcmAudio load_input_audio(const std::string& path);

}  // namespace tq::ac3
