// Whether a job's output is there and really holds something (the existing-output
// and EAC checks).
#pragma once

namespace tq::hdcd {

// 1 when something at the path opens for reading. Never waits: a pipe
// without a writer counts as opened.
int path_opens_for_reading(const char* path);

// 1 when the file opens for reading and yields at least one byte.
int file_exists_nonempty(const char* path);

}  // namespace tq::hdcd
