// Whether a job's output really holds something (the EAC checks).
#pragma once

namespace tq::hdcd {

// 1 when the file opens for reading and yields at least one byte.
int file_exists_nonempty(const char* path);

}  // namespace tq::hdcd
