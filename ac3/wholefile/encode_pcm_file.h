// The whole-file encoder: a complete 48 kHz signal into an AC-3 file of
// ac3_frame_count(frames) frames at one constant bitrate (enough for a
// decoder to give out the last sample). An all-silent
// input (no sample above 1e-12 in magnitude) of 1..6 channels is written as
// one silent frame repeated; other input goes through encode_frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ac3/encoder/frame_count.h"
#include "ac3/input/pcm_audio.h"
#include "ac3/options/encoder_options.h"

namespace tq::ac3 {

// Called with (frames done, frames in total): (0, n) before the first frame,
// ..., (n - 1, n) before the last and (n, n) at the end.
using EncodingProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// Checks the rate, channels, dialnorm and bitrate before it creates the
// output; a failed write, flush or close gives "Failed while writing AC-3
// output" after the last frame. Never removes what it wrote.
void encode_pcm_file(const PcmAudio& audio, const std::string& output_path, const Ac3EncoderOptions& options,
                     const EncodingProgress& progress);

// No sample above 1e-12 in magnitude (compared as 32-bit floats).
bool is_silent(const PcmAudio& audio);

}  // namespace tq::ac3
