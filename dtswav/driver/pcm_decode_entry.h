// Decoding the DTS stream to 24-bit PCM, written as FLAC or WAVE.
#pragma once

#include <filesystem>

#include "dtswav/driver/tag_set.h"
#include "dtswav/input/dts_input.h"

namespace tq::dtswav {

// Decodes the stream from the sync offset and writes `output` as FLAC (with
// the tags) when to_flac, else as a 24-bit PCM WAVE. Throws std::runtime_error.
// main hands it a temporary path beside the requested output (after checking
// the requested path against the overwrite flag) and moves the finished file
// over the output itself.
void decode_dts_to_pcm24(const DtsInput& input, const std::filesystem::path& output, bool to_flac, bool overwrite,
                         bool quiet, const TagSet& tags);

}  // namespace tq::dtswav
