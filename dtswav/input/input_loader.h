// Reading the input file whole and locating the DTS stream in it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "dtswav/input/dts_input.h"

namespace tq::dtswav {

// A RIFF/RF64 WAVE file gives its "data" chunk as the payload (after a PCM or
// extensible "fmt " chunk); any other file is the payload whole. The first
// 1 MiB of the payload is searched for a sync. Throws std::runtime_error.
//
// The whole file is held in memory, and an operation may hold a second copy
// of the stream beside it: before a byte is read, the file's size times
// `copies_held` must fit in `memory_budget_bytes`, else "input does not fit in
// memory (N bytes needed, M bytes available)". The one-argument form holds
// one copy within decoded_audio_memory_budget() (platform/memory_budget.h).
DtsInput load_dts_input(const std::filesystem::path& path, std::uint64_t memory_budget_bytes,
                        unsigned copies_held = 1);
DtsInput load_dts_input(const std::filesystem::path& path);

// The payload bytes searched for the first sync.
inline constexpr std::size_t kSyncSearchWindow = 1048576;

}  // namespace tq::dtswav
