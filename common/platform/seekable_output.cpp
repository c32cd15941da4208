#include "platform/seekable_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::platform {

bool output_can_seek(const std::filesystem::path& output) {
    struct stat info {};
    if (::stat(output.c_str(), &info) != 0) return true;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return false;
    if (!S_ISCHR(info.st_mode)) return true;
    // Opened without truncating, without waiting and without becoming the
    // controlling terminal; nothing is written.
    const int fd = ::open(output.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool seeks = ::lseek(fd, 0, SEEK_CUR) >= 0;
    ::close(fd);
    return seeks;
}

}  // namespace tq::platform
