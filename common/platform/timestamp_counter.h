// The processor's time-stamp counter, for cycle-count profiles.
#pragma once

#include <x86intrin.h>

#include <cstdint>

namespace tq::platform {

inline std::uint64_t read_timestamp_counter() { return __rdtsc(); }

}  // namespace tq::platform
