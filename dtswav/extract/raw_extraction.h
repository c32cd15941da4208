// Extracting the DTS stream as a raw elementary stream (".dts").
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "dtswav/input/dts_input.h"

namespace tq::dtswav {

// Writes the stream from the sync offset: 16-bit big-endian unchanged,
// 16-bit little-endian swapped to big-endian, 14-bit frame by frame through
// the parser without repacking. A carrier's padding after the last frame is
// cut (16-bit) or reported (14-bit). Throws std::runtime_error.
void write_raw_dts(const std::filesystem::path& output, const DtsInput& input, bool overwrite, bool quiet);

// The stream bytes from the sync offset. frames and parsed_bytes are filled
// only by the 14-bit path.
std::vector<std::uint8_t> extract_dts_payload(const DtsInput& input, std::uint64_t* frames,
                                              std::uint64_t* parsed_bytes);

// The 14-bit path: parser-delimited frames, each checked to begin with the
// input's own 14-bit sync, appended unchanged.
std::vector<std::uint8_t> extract_dts_14bit(const DtsInput& input, std::uint64_t* frames,
                                            std::uint64_t* parsed_bytes);

}  // namespace tq::dtswav
