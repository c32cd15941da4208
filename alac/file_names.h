// File-name helpers of the command line and the writer.
#pragma once

#include <string>

namespace tq {

// The extension of the path's file name (from its last dot, dot included;
// empty when there is none, and for a name that only starts with a dot),
// lower-cased byte by byte.
std::string lower_extension_of(const std::string& path);

}  // namespace tq
