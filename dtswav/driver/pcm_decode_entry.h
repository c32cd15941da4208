// Decoding the DTS stream to 24-bit PCM, written as FLAC or WAVE.
#pragma once

#include <filesystem>

#include "dtswav/driver/tag_set.h"
#include "dtswav/input/dts_input.h"

namespace tq::dtswav {

// Decodes the stream from the sync offset and writes `output` as FLAC (with
// the tags) when to_flac, else as a 24-bit PCM WAVE. Throws std::runtime_error.
// An existing output without overwrite fails once the first frame has
// decoded. The file is written beside the output and moved over it when
// finished; after a failure it is removed and the output left as it was.
void decode_dts_to_pcm24(const DtsInput& input, const std::filesystem::path& output, bool to_flac, bool overwrite,
                         bool quiet, const TagSet& tags);

}  // namespace tq::dtswav
