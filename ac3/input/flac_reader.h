// Whole-file FLAC decoding through the run-time libFLAC binding.
#pragma once

#include <cstdint>
#include <string>

#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

inline constexpr const char* kFlacMd5MismatchMessage = "FLAC input does not match its MD5 signature";

// Decodes every frame into interleaved floats (value / 2^(bits-1)), in
// FLAC's channel order. MD5 checking is on when the library offers it, and a
// mismatch fails the read with kFlacMd5MismatchMessage. Throws std::runtime_error with the binding's and
// decoder's messages; a frame whose rate, channels or depth differ from the
// first fails with "FLAC stream changes format mid-stream".
// Decoded audio that would pass the memory budget (platform/memory_budget.h)
// stops the read with "FLAC audio does not fit in memory".
PcmAudio read_flac_file(const std::string& path);
PcmAudio read_flac_file(const std::string& path, std::uint64_t memory_budget_bytes);

}  // namespace tq::ac3
