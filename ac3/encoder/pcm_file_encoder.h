// The whole-file path: a complete 48 kHz signal into an AC-3 file of
// max(1, ceil(frames / 1536)) frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ac3/cli/encoder_options.h"
#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

// (frames done, frames in total); called before each frame and once at the end.
using EncodingProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// An all-silent input (no |sample| above 1e-12) of 1..6 channels gives
// repeated silent frames; otherwise mono, stereo or canonical 5.1 only.
// Every write is checked: "Failed while writing AC-3 output".
void encode_pcm_file(const PcmAudio& audio, const std::string& output_path, const Ac3EncoderOptions& options,
                     const EncodingProgress& progress);

}  // namespace tq::ac3
