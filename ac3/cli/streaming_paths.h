// The two streaming paths of a tq-ac3 run: the lines before the encoding,
// the driver with the progress line, and the report after it.
#pragma once

#include <cstdint>

#include "ac3/cli/command_line.h"
#include "console/progress_line.h"

namespace tq::ac3 {

// A canonical stereo file that the matrix probe accepted at `rate`.
void run_matrix_streaming_path(const CommandLine& cmd, std::uint32_t rate, ProgressLine& progress);

// A mono, stereo, 5.1 or 7.1 file that the multichannel probe accepted.
void run_multichannel_streaming_path(const CommandLine& cmd, std::uint32_t rate, std::uint32_t channels,
                                     std::uint32_t layout, ProgressLine& progress);

}  // namespace tq::ac3
