// Reading the input file whole and locating the DTS stream in it.
#pragma once

#include <filesystem>

#include "dtswav/input/dts_input.h"

namespace tq::dtswav {

// A RIFF/RF64 WAVE file gives its "data" chunk as the payload (after a PCM or
// extensible "fmt " chunk); any other file is the payload whole. The first
// 1 MiB of the payload is searched for a sync. Throws std::runtime_error.
DtsInput load_dts_input(const std::filesystem::path& path);

// The payload bytes searched for the first sync.
inline constexpr std::size_t kSyncSearchWindow = 1048576;

}  // namespace tq::dtswav
