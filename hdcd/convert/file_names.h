// Small file-name tests of the command line and the jobs.
#pragma once

namespace tq::hdcd {

// 1 when s ends with suffix, letters A to Z compared as a to z (no other folding).
int has_suffix_nocase(const char* s, const char* suffix);

// 1 when the file opens for reading and yields at least one byte.
int file_exists_nonempty(const char* path);

}  // namespace tq::hdcd
