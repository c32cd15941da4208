// Preloaded into a program under test (LD_PRELOAD): acts at the moments of a
// staged output a real run can be stopped at, whatever the machine's speed.
//   TQ_TEST_SIGNAL_AT_SYNC=file:<n>    sends signal n to the program while
//                                      it syncs its new file (before the move)
//   TQ_TEST_SIGNAL_AT_SYNC=folder:<n>  ... while it syncs the folder (after)
//   TQ_TEST_CREATE_AT_SYNC=<path>      makes a file at <path> (holding
//                                      "planted") while the new file is synced
//   TQ_TEST_SIGNAL_AT_RENAME=<n>       sends signal n to the program right
//                                      after a rename has moved a file
//   TQ_TEST_FAIL_RENAME=<e>            fails every rename with errno e
//                                      (moving nothing)
//   TQ_TEST_SIGNAL_AFTER_BYTES=<b>:<n> sends signal n to the program once,
//                                      as soon as a regular file it writes
//                                      holds <b> bytes
//   TQ_TEST_CREATE_AT_TEMPORARY_REMOVAL=<path>
//                                      makes a file at <path> (holding
//                                      "planted") when the program removes a
//                                      hidden temporary file (".<name>.tmp")
// Then the real call runs (or ran). Nothing else is changed.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

void plant(const char* path) {
    const int made = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (made >= 0) {
        (void)!::write(made, "planted", 7);
        ::close(made);
    }
}

void act(int fd, bool folder) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    const bool is_folder = folder || S_ISDIR(info.st_mode);
    if (const char* path = std::getenv("TQ_TEST_CREATE_AT_SYNC"); path != nullptr && !is_folder) plant(path);
    const char* when = std::getenv("TQ_TEST_SIGNAL_AT_SYNC");
    if (when == nullptr) return;
    const char* colon = std::strchr(when, ':');
    if (colon == nullptr) return;
    const bool at_folder = std::strncmp(when, "folder", static_cast<std::size_t>(colon - when)) == 0;
    if (at_folder == is_folder) ::kill(::getpid(), std::atoi(colon + 1));
}

void after_rename(int result) {
    const char* signal_number = std::getenv("TQ_TEST_SIGNAL_AT_RENAME");
    if (result == 0 && signal_number != nullptr) ::kill(::getpid(), std::atoi(signal_number));
}

// Sends the signal once, when a regular file written through fd holds
// `position` bytes or more (what stdio still buffers counts as written).
void after_write(int fd, long long position = -1) {
    static bool sent = false;
    const char* when = std::getenv("TQ_TEST_SIGNAL_AFTER_BYTES");
    if (sent || when == nullptr) return;
    const char* colon = std::strchr(when, ':');
    if (colon == nullptr) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (position < 0) position = info.st_size;
    if (position < std::atoll(when)) return;
    sent = true;
    ::kill(::getpid(), std::atoi(colon + 1));
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    act(fd, false);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int syncfs(int fd) {
    act(fd, true);
    return static_cast<int>(::syscall(SYS_syncfs, fd));
}

// True (with errno set) when renames are to fail.
bool rename_fails() {
    const char* error = std::getenv("TQ_TEST_FAIL_RENAME");
    if (error == nullptr) return false;
    errno = std::atoi(error);
    return true;
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    if (rename_fails()) return -1;
    const int result = real(from, to);
    after_rename(result);
    return result;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (rename_fails()) return -1;
    const int result = real(from_dir, from, to_dir, to, flags);
    after_rename(result);
    return result;
}

extern "C" int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    if (const char* planted = std::getenv("TQ_TEST_CREATE_AT_TEMPORARY_REMOVAL"); planted != nullptr) {
        const char* slash = std::strrchr(path, '/');
        const char* name = slash != nullptr ? slash + 1 : path;
        const std::size_t length = std::strlen(name);
        if (name[0] == '.' && length > 4 && std::strcmp(name + length - 4, ".tmp") == 0) plant(planted);
    }
    return real(path);
}

extern "C" ssize_t write(int fd, const void* data, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t result = real(fd, data, count);
    if (result > 0) after_write(fd);
    return result;
}

extern "C" ssize_t writev(int fd, const struct iovec* parts, int count) {
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    const ssize_t result = real(fd, parts, count);
    if (result > 0) after_write(fd);
    return result;
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    const ssize_t result = real(fd, data, count, offset);
    if (result > 0) after_write(fd);
    return result;
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    const ssize_t result = real(fd, data, count, offset);
    if (result > 0) after_write(fd);
    return result;
}

// stdio writes through glibc's own write, which a preload does not see.
extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    static const auto real = next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    const size_t result = real(data, size, count, stream);
    if (result > 0 && std::getenv("TQ_TEST_SIGNAL_AFTER_BYTES") != nullptr) {
        const int fd = ::fileno(stream);
        if (fd >= 0) after_write(fd, ::ftello(stream));
    }
    return result;
}
