// Whole-file WAVE/RF64 reading for the whole-file path.
#pragma once

#include <cstdint>
#include <string>

#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

// Reads every sample of a RIFF/WAVE or RF64/WAVE file (16/24/32-bit integer
// or 32-bit float) as interleaved floats. Throws std::runtime_error with the
// reader's messages ("Cannot open input: <path>", "Truncated WAVE/RF64 data
// chunk", ...). The data chunk is limited to 4 GiB on this path.
// Audio that would not fit in memory (platform/memory_budget.h) is refused
// before it is read: "Input audio does not fit in memory (N bytes available)".
PcmAudio read_wav_file(const std::string& path);
PcmAudio read_wav_file(const std::string& path, std::uint64_t memory_budget_bytes);

}  // namespace tq::ac3
