/*
 * Deletes the path only when lstat finds a regular file, so symbolic links are never removed.
 */
#include "hdcd/drivers/remove_output.h"

#include <sys/stat.h>

#include <cstdio>

namespace tq::hdcd {

void remove_output_file(const char* path) {
    struct stat info {};
    if (lstat(path, &info) == 0 && S_ISREG(info.st_mode)) {
        std::remove(path);
    }
}

}  // namespace tq::hdcd
