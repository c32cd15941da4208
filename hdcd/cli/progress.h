// The progress line of the long passes, on standard error.
#pragma once

#include <cstdint>

namespace tq::hdcd {

// "\rProgress: %3d%%" with done x 100 / total (0 when total is 0), capped at
// 100; no newline (the drivers end the line).
void print_progress(std::uint64_t done, std::uint64_t total);

}  // namespace tq::hdcd
