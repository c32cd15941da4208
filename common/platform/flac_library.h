// Finding and loading libFLAC at run time, the same way in every program:
// a copy beside the executable wins (libFLAC.so.12, then libFLAC.so); only when
// neither file exists there is the system's copy loaded by name
// (libFLAC.so.12, then libFLAC.so.8). Each program binds its own functions.
#pragma once

#include <string>

#include "platform/dynamic_library.h"

namespace tq::platform {

// The name that messages use where the library is named.
inline constexpr const char* kFlacLibraryName = "libFLAC.so.12";

struct FlacLibraryLoad {
    DynamicLibrary library;          // open on success
    bool found_beside_executable = false;  // a candidate file existed beside the program
    std::string path;                // the path or name that was (or was last) tried
    std::string error;               // dlerror() text of the failed load; empty on success
};

FlacLibraryLoad load_flac_library();

}  // namespace tq::platform
