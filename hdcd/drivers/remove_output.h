// Removing a failed run's output.
#pragma once

namespace tq::hdcd {

// Removes the output of a failed or cancelled run. Only a regular file is
// removed: a device or pipe given as the output (/dev/full, a FIFO) stays.
void remove_output_file(const char* path);

}  // namespace tq::hdcd
