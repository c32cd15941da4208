// Preloaded into a program under test (LD_PRELOAD): acts inside the final
// sync of a staged output, where a real run has its slowest moment.
//   TQ_TEST_SIGNAL_AT_SYNC=file:<n>    sends signal n to the program while
//                                      it syncs its new file (before the move)
//   TQ_TEST_SIGNAL_AT_SYNC=folder:<n>  ... while it syncs the folder (after)
//   TQ_TEST_CREATE_AT_SYNC=<path>      makes a file at <path> (holding
//                                      "planted") while the new file is synced
// Then the real sync runs. Nothing else is changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void act(int fd, bool folder) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    const bool is_folder = folder || S_ISDIR(info.st_mode);
    if (const char* plant = std::getenv("TQ_TEST_CREATE_AT_SYNC"); plant != nullptr && !is_folder) {
        const int made = ::open(plant, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (made >= 0) {
            (void)!::write(made, "planted", 7);
            ::close(made);
        }
    }
    const char* when = std::getenv("TQ_TEST_SIGNAL_AT_SYNC");
    if (when == nullptr) return;
    const char* colon = std::strchr(when, ':');
    if (colon == nullptr) return;
    const bool at_folder = std::strncmp(when, "folder", static_cast<std::size_t>(colon - when)) == 0;
    if (at_folder == is_folder) ::kill(::getpid(), std::atoi(colon + 1));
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
