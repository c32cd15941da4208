/*
 * Loads libFLAC. A file found beside the executable is used even if it fails to load; otherwise
 * the system's copies are tried by name, and the result records what was tried and why it failed.
 */
#include "platform/flac_library.h"

#include "platform/executable_path.h"
#include "platform/file_identity.h"

namespace tq::platform {

FlacLibraryLoad load_flac_library() {
    FlacLibraryLoad load;
    const std::string dir = executable_directory();
    if (!dir.empty()) {
        for (const char* name : {"libFLAC.so.12", "libFLAC.so"}) {
            const std::string candidate = dir + "/" + name;
            if (!path_entry_exists(candidate)) continue;
            // A file beside the program is the one used, even when it is unusable.
            load.found_beside_executable = true;
            load.path = candidate;
            load.library.open(candidate, &load.error);
            return load;
        }
    }
    // Each name resets path and error, so a total failure reports the last name tried.
    for (const char* name : {"libFLAC.so.12", "libFLAC.so.8"}) {
        load.path = name;
        load.error.clear();
        if (load.library.open(name, &load.error)) return load;
    }
    return load;
}

}  // namespace tq::platform
