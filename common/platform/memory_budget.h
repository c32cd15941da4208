// How much memory a whole-file buffer may take before the system would have
// to kill the process for it: checked before decoded audio is held in memory,
// so an input too long for this machine is refused with a message instead.
#pragma once

#include <cstdint>

namespace tq::platform {

// Memory the system can still give this process, in bytes: the smaller of
// /proc/meminfo's MemAvailable and what the process's memory cgroup (v1 or v2) still
// allows; the physical memory size when neither can be read.
std::uint64_t available_memory_bytes();

// The share of available_memory_bytes() that decoded audio may take: seven
// eighths, leaving room for the encoder's own working set.
std::uint64_t decoded_audio_memory_budget();

}  // namespace tq::platform
