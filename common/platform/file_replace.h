// Moving a finished file over another: the stand-in for a replace-existing,
// write-through move.
#pragma once

#include <string>

namespace tq::platform {

// Renames `from` over `to` (replacing it) and syncs the file and the target's
// directory to disk. Returns false with the system's text in *error on failure.
bool replace_file(const std::string& from, const std::string& to, std::string* error);

}  // namespace tq::platform
