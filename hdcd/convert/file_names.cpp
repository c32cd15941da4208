/*
 * Two read-only probes of an output path: whether anything there opens at all, and whether it
 * opens and yields at least one byte.
 */
#include "hdcd/convert/file_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tq::hdcd {

int path_opens_for_reading(const char* path) {
    // O_NONBLOCK lets a FIFO with no writer open at once instead of blocking. The descriptor is
    // closed straight away.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

int file_exists_nonempty(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    unsigned char byte = 0;
    const size_t got = std::fread(&byte, 1, 1, file);
    std::fclose(file);
    return got == 1;
}

}  // namespace tq::hdcd
