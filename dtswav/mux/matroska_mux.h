// Copying the DTS stream into Matroska without re-encoding (".mka").
#pragma once

#include <filesystem>

#include "dtswav/driver/tag_set.h"
#include "dtswav/input/dts_input.h"

namespace tq::dtswav {

// Parses the payload into frames, probes the first, and writes one packet per
// frame in the stored packing, with the tags on the stream and the container.
// A failure leaves no output of this run. Throws std::runtime_error.
void mux_dts_to_matroska(const std::filesystem::path& output, const DtsInput& input, bool overwrite, bool quiet,
                         const TagSet& tags);

}  // namespace tq::dtswav
