#include "platform/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tq::platform {

namespace {

bool sync_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool replace_file(const std::string& from, const std::string& to, std::string* error) {
    if (!sync_path(from, O_RDONLY)) {
        if (error != nullptr) *error = std::strerror(errno);
        return false;
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        if (error != nullptr) *error = std::strerror(errno);
        return false;
    }
    if (!sync_path(directory_of(to), O_RDONLY | O_DIRECTORY)) {
        if (error != nullptr) *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tq::platform
