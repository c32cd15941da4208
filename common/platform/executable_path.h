// The running program's own file: the stand-in for the module file name query.
#pragma once

#include <string>

namespace tq::platform {

// Absolute path of the running executable (readlink of /proc/self/exe);
// empty when it cannot be read.
std::string executable_path();

// The directory that holds the executable, without a trailing '/'; empty when unknown.
std::string executable_directory();

}  // namespace tq::platform
