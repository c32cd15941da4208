/*
 * Finds the running executable and its directory by reading the /proc/self/exe link.
 */
#include "platform/executable_path.h"

#include <unistd.h>

#include <vector>

namespace tq::platform {

std::string executable_path() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink neither terminates nor reports truncation: a full buffer may mean the path was
        // cut. So the buffer doubles from 4096 up to 1 MiB.
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string executable_directory() {
    const std::string path = executable_path();
    const auto slash = path.rfind('/');
    // An executable directly under "/" yields an empty string here as well.
    if (slash == std::string::npos) return {};
    return path.substr(0, slash);
}

}  // namespace tq::platform
