// Whether two paths name the same file, and lexical full-path resolution.
#pragma once

#include <string>

namespace tq::platform {

// True when both paths exist and refer to one file (same device and inode).
// A path that does not exist yet is never the same as another.
bool same_existing_file(const std::string& a, const std::string& b);

// True when something exists at the path, a dangling symbolic link included.
bool path_entry_exists(const std::string& path);

// Absolute, lexically normalised form of a path that may not exist yet
// ("." and ".." folded, repeated separators removed); links are not resolved.
std::string absolute_lexical_path(const std::string& path);

}  // namespace tq::platform
