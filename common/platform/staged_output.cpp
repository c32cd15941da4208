#include "platform/staged_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/file_replace.h"

namespace tq::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr unsigned kLastAttempt = 999;

// The temporary files of this process, for the signal handler. A name is
// complete before its `set` says so, and both change only while the cleanup
// signals are blocked.
struct Slot {
    char name[4096];
    volatile std::sig_atomic_t set;
};
constexpr int kSlotCount = 4;
Slot g_slots[kSlotCount];
// Set once an output has been moved into place.
volatile std::sig_atomic_t g_committed = 0;

extern "C" void remove_and_exit_handler(int signal_number) { remove_staged_outputs_and_exit(signal_number); }

// Blocks the cleanup signals for its lifetime.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : kCleanupSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t previous_;
};

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True while the name still refers to the file open on fd.
bool name_is_file(const fs::path& name, int fd) {
    struct stat named {}, opened {};
    return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && same_inode(named, opened);
}

// True for a name of an open descriptor (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N): standard output and its kin are written as they are,
// whatever file the descriptor holds.
bool names_open_descriptor(const fs::path& path) {
    std::error_code ec;
    const auto in_proc = [](const fs::path& p) { return p.string().rfind("/proc/", 0) == 0; };
    if (fs::is_symlink(fs::symlink_status(path, ec)) && in_proc(fs::read_symlink(path, ec))) return true;
    const fs::path folder = fs::canonical(fs::absolute(path, ec).parent_path(), ec);
    return !ec && in_proc(folder);
}

// The file a chain of symbolic links ends at, whether it exists or not;
// the path itself when it is not a link (or the chain does not end).
fs::path end_of_links(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) return at;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return path;
}

// An existing regular file that the user may not write: refused as a plain
// write would refuse it (EACCES), whoever may rename over it.
bool refuses_writing(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// The part of `name` that fits in `bytes`, not cutting a UTF-8 character.
std::string leading_bytes(const std::string& name, std::size_t bytes) {
    if (name.size() <= bytes) return name;
    while (bytes > 0 && (static_cast<unsigned char>(name[bytes]) & 0xC0) == 0x80) --bytes;
    return name.substr(0, bytes);
}

}  // namespace

void remove_staged_outputs_and_exit(int signal_number) {
    bool removed = false;
    for (const Slot& slot : g_slots) {
        if (slot.set) {
            ::unlink(slot.name);
            removed = true;
        }
    }
    ::_exit(g_committed && !removed ? 0 : 128 + signal_number);
}

void install_staged_output_cleanup() {
    for (const int s : kCleanupSignals) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_and_exit_handler;
        sigemptyset(&action.sa_mask);
        for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
        sigaction(s, &action, nullptr);
    }
}

TemporaryName hidden_temporary_name(const std::string& tag) {
    return [tag](const std::string& target, unsigned attempt) -> std::string {
        if (attempt > kLastAttempt) return {};
        const fs::path path(target);
        // Built by appending: GCC 12 misreports "literal" + string under -Wrestrict.
        std::string suffix(1, '.');
        suffix += tag;
        suffix += '-';
        suffix += std::to_string(::getpid());
        if (attempt > 0) {
            suffix += '-';
            suffix += std::to_string(attempt);
        }
        suffix += ".tmp";
        std::string file_name(1, '.');
        const std::size_t room = NAME_MAX > file_name.size() + suffix.size() ? NAME_MAX - file_name.size() - suffix.size() : 0;
        file_name += leading_bytes(path.filename().string(), room);
        file_name += suffix;
        return (path.parent_path() / file_name).string();
    };
}

StagedOutput::StagedOutput(const fs::path& output, TemporaryName name, ExistingOutput existing)
    : target_(output), name_(std::move(name)), existing_(existing) {
    if (names_open_descriptor(output)) {
        in_place_ = true;
        return;
    }
    std::error_code ec;
    // The link's target decides, not the link: a link to a regular file is
    // staged like the file, a link to nothing yet makes that file.
    const fs::file_status status = fs::status(output, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
        in_place_ = true;
        return;
    }
    target_ = end_of_links(output);
}

StagedOutput::~StagedOutput() { abandon(); }

void StagedOutput::abandon() {
    if (fd_ < 0) return;
    SignalBlock block;
    if (slot_ >= 0) {
        if (!committed_ && name_is_file(temp_, fd_)) ::unlink(temp_.c_str());
        g_slots[slot_].set = 0;
    }
    ::close(fd_);
    fd_ = -1;
    slot_ = -1;
}

bool StagedOutput::open_in_place() {
    if (in_place_refused_) {
        errno = EPERM;
        return false;
    }
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    in_place_ = true;
    return true;
}

bool StagedOutput::open(InPlaceWrite in_place) {
    if (fd_ >= 0) return true;
    in_place_refused_ = in_place == InPlaceWrite::refused;
    if (in_place_) return open_in_place();
    if (refuses_writing(target_)) {
        errno = EACCES;
        return false;
    }
    for (unsigned attempt = 0;; ++attempt) {
        const std::string name = name_(target_.string(), attempt);
        if (name.empty()) break;
        if (name.size() >= sizeof g_slots[0].name) {
            errno = ENAMETOOLONG;
            return false;
        }
        SignalBlock block;
        int slot = 0;
        while (slot < kSlotCount && g_slots[slot].set) ++slot;
        if (slot == kSlotCount) {
            errno = EMFILE;
            return false;
        }
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            // A folder the user may not write: an existing file the user
            // may write is written in place, as a plain write would.
            const int create_error = errno;
            struct stat info {};
            if ((create_error == EACCES || create_error == EPERM) && ::stat(target_.c_str(), &info) == 0 &&
                S_ISREG(info.st_mode)) {
                return open_in_place();
            }
            errno = create_error;
            return false;
        }
        std::memcpy(g_slots[slot].name, name.c_str(), name.size() + 1);
        g_slots[slot].set = 1;
        fd_ = fd;
        slot_ = slot;
        temp_ = name;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool StagedOutput::commit(std::string* error) {
    if (in_place_ || committed_) {
        committed_ = true;
        return true;
    }
    if (fd_ < 0) {
        *error = "no output was written";
        return false;
    }
    if (!name_is_file(temp_, fd_)) {
        *error = "the temporary file was replaced";
        return false;
    }
    // A replaced file's owner and group where the system allows it (root,
    // or a group of the user's), then its mode (a change of owner clears
    // the set-id bits).
    struct stat old {};
    if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (::fchown(fd_, old.st_uid, old.st_gid) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
        ::fchmod(fd_, old.st_mode & 07777);
    }
    // A signal during the sync ends the run with the old output standing.
    if (::fsync(fd_) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    {
        SignalBlock block;
        if (!move_file(temp_.string(), target_.string(), existing_ == ExistingOutput::replace)) {
            found_existing_ = errno == EEXIST;
            *error = std::strerror(errno);
            return false;
        }
        committed_ = true;
        g_committed = 1;
        g_slots[slot_].set = 0;
    }
    // From here on the new output stands, whatever follows.
    if (!sync_folder_of(target_.string(), fd_)) {
        std::fprintf(stderr, "Warning: %s is in place, but its folder could not be synced: %s\n", target_.c_str(),
                     std::strerror(errno));
    }
    return true;
}

}  // namespace tq::platform
