// The progress line on standard error: "\rProgress: NNN%", no newline (the
// jobs end the line themselves).
#pragma once

#include <cstdint>

namespace tq::hdcd {

// done x 100 / total in 64-bit arithmetic, 0 when total is 0, capped at 100.
void print_progress(std::uint64_t done, std::uint64_t total);

}  // namespace tq::hdcd
