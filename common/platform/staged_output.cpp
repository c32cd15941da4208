#include "platform/staged_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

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
    // The destination itself, written in place over an old file: not
    // removed, but said to be incomplete.
    volatile std::sig_atomic_t in_place;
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

// Writes the whole text to standard error; async-signal-safe.
void say(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void say_overwritten(const char* path) {
    say("The old output ");
    say(path);
    say(" was overwritten in place; what is left there is incomplete.\n");
}

// Whether process `pid` is gone (not merely someone else's).
bool process_gone(const std::string& digits) {
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long pid = std::stol(digits);
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The process id in a hidden temporary name of `output_name`
// (".<output name, maybe shortened>.tq-<program>-<pid>[-<n>].tmp"); empty
// when `name` is not one.
std::string writer_of_hidden_temporary(const std::string& name, const std::string& output_name) {
    const std::string tail = ".tmp";
    if (name.size() < 2 + tail.size() || name[0] != '.' ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
        return {};
    }
    std::string rest = name.substr(0, name.size() - tail.size());
    const auto number_at_end = [&rest]() {
        const auto dash = rest.rfind('-');
        if (dash == std::string::npos || dash + 1 == rest.size() ||
            rest.find_first_not_of("0123456789", dash + 1) != std::string::npos)
            return std::string();
        std::string digits = rest.substr(dash + 1);
        rest.resize(dash);
        return digits;
    };
    std::string pid = number_at_end();
    const std::string before = rest;
    if (const std::string again = number_at_end(); !again.empty()) {
        pid = again;  // "-<pid>-<n>"
    } else {
        rest = before;
    }
    const auto dot = rest.rfind('.');
    if (pid.empty() || dot == std::string::npos || dot == 0 || rest.compare(dot, 4, ".tq-") != 0) return {};
    const std::string stem = rest.substr(1, dot - 1);
    if (output_name.compare(0, stem.size(), stem) != 0) return {};
    return pid;
}

// Removes the hidden temporary files a killed run (SIGKILL, a power cut)
// left beside `target`: those whose writer is gone and whose lock, which a
// writer holds while it lives, is free. Anything else is left alone.
void remove_stale_temporaries(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string output_name = target.filename().string();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!process_gone(writer_of_hidden_temporary(name, output_name))) continue;
        const fs::path path = folder / name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::lstat(path.c_str(), &named) == 0 && same_inode(opened, named)) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// True where a file moved over `target` would fail although writing it
// succeeds: a file that is a mount point of its own (a bind-mounted file),
// or another user's file in a folder with the sticky bit (as the system's
// temporary folder), which only its owner (or the folder's) may replace.
bool move_over_is_refused(const fs::path& target) {
    struct statx info {};
    if (::statx(AT_FDCWD, target.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0) return false;
    if (!S_ISREG(info.stx_mode)) return false;
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return true;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    struct stat folder_info {};
    if (::stat(folder.c_str(), &folder_info) != 0) return false;
    if (folder_info.st_dev != makedev(info.stx_dev_major, info.stx_dev_minor)) return true;  // mounted from elsewhere
    const uid_t user = ::geteuid();
    return (folder_info.st_mode & S_ISVTX) != 0 && user != 0 && info.stx_uid != user && folder_info.st_uid != user;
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
        if (!slot.set) continue;
        if (slot.in_place) {
            say_overwritten(slot.name);
        } else {
            ::unlink(slot.name);
        }
        removed = true;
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
    // staged like the file, a link to nothing yet makes that file. A chain
    // of links that never ends is refused, as a plain write refuses it.
    const fs::file_status status = fs::status(output, ec);
    if (ec.value() == ELOOP) {
        refusal_ = ELOOP;
        return;
    }
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
        in_place_ = true;
        return;
    }
    target_ = end_of_links(output);
    if (target_.filename().string().size() > NAME_MAX) refusal_ = ENAMETOOLONG;
}

int output_refusal(const fs::path& output) {
    std::error_code ec;
    (void)fs::status(output, ec);
    if (ec.value() == ELOOP) return ELOOP;
    if (!names_open_descriptor(output) && end_of_links(output).filename().string().size() > NAME_MAX) {
        return ENAMETOOLONG;
    }
    return 0;
}

StagedOutput::~StagedOutput() { abandon(); }

bool StagedOutput::seeks() const { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_CUR) >= 0; }

void StagedOutput::abandon() {
    if (fd_ < 0) return;
    SignalBlock block;
    if (slot_ >= 0) {
        if (!committed_ && !in_place_ && name_is_file(temp_, fd_)) ::unlink(temp_.c_str());
        if (!committed_ && g_slots[slot_].in_place) {
            if (remove_failed_in_place_ && name_is_file(target_, fd_) && ::unlink(target_.c_str()) == 0) {
                say("The old output ");
                say(g_slots[slot_].name);
                say(" was overwritten in place; what was written is removed.\n");
            } else {
                say_overwritten(g_slots[slot_].name);
            }
        }
        g_slots[slot_].set = 0;
        g_slots[slot_].in_place = 0;
    }
    ::close(fd_);
    fd_ = -1;
    slot_ = -1;
}

bool StagedOutput::fail(int error_number, const char* reason) {
    reason_ = reason != nullptr ? reason : std::strerror(error_number);
    errno = error_number;
    return false;
}

int StagedOutput::take_slot(const std::string& name, bool in_place) {
    int slot = 0;
    while (slot < kSlotCount && g_slots[slot].set) ++slot;
    if (slot == kSlotCount || name.size() >= sizeof g_slots[0].name) return -1;
    std::memcpy(g_slots[slot].name, name.c_str(), name.size() + 1);
    g_slots[slot].in_place = in_place ? 1 : 0;
    g_slots[slot].set = 1;
    return slot;
}

bool StagedOutput::open_in_place(bool over_old_file, int create_error) {
    if (in_place_refused_) {
        return create_error != 0 ? fail(create_error) : fail(EPERM, "it would be written in place");
    }
    // Not truncated before the lock is held: a run that finds another one
    // writing the file leaves it to that run.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    if (S_ISREG(info.st_mode)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? fail(EBUSY, "another run is writing this output") : fail(error);
        }
        SignalBlock block;
        if (over_old_file) {
            slot_ = take_slot(target_.string(), true);
            if (slot_ < 0) {
                ::close(fd);
                return fail(EMFILE);
            }
        }
        if (::ftruncate(fd, 0) != 0) {
            const int error = errno;
            if (slot_ >= 0) g_slots[slot_].set = 0;
            slot_ = -1;
            ::close(fd);
            return fail(error);
        }
    }
    fd_ = fd;
    in_place_ = true;
    return true;
}

bool StagedOutput::open(InPlaceWrite in_place) {
    if (fd_ >= 0) return true;
    if (refusal_ != 0) return fail(refusal_);
    in_place_refused_ = in_place == InPlaceWrite::refused;
    if (in_place_) return open_in_place(false, 0);
    if (refuses_writing(target_)) return fail(EACCES);
    // Where the move would be refused, or the temporary file's path would be
    // too long, the file is written in place, as a plain write would write it.
    if (move_over_is_refused(target_)) return open_in_place(true, EPERM);
    if (const std::string first = name_(target_.string(), 0); first.size() >= PATH_MAX) {
        struct stat info {};
        return open_in_place(::stat(target_.c_str(), &info) == 0, ENAMETOOLONG);
    }
    remove_stale_temporaries(target_);
    for (unsigned attempt = 0;; ++attempt) {
        const std::string name = name_(target_.string(), attempt);
        if (name.empty()) break;
        if (name.size() >= sizeof g_slots[0].name) return fail(ENAMETOOLONG);
        SignalBlock block;
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            // A folder the user may not write: an existing file the user
            // may write is written in place, as a plain write would.
            const int create_error = errno;
            struct stat info {};
            if ((create_error == EACCES || create_error == EPERM) && ::stat(target_.c_str(), &info) == 0 &&
                S_ISREG(info.st_mode)) {
                return open_in_place(true, create_error);
            }
            return fail(create_error);
        }
        // Held while this process lives: a later run tells a killed run's
        // leftover from a live one by it.
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        const int slot = take_slot(name, false);
        if (slot < 0) {
            ::unlink(name.c_str());
            ::close(fd);
            return fail(EMFILE);
        }
        fd_ = fd;
        slot_ = slot;
        temp_ = name;
        return true;
    }
    return fail(EEXIST);
}

bool StagedOutput::commit(std::string* error) {
    if (in_place_ || committed_) {
        // An old file written over in place is now whole: a signal from here
        // on ends the run with 0, and nothing says it is incomplete.
        SignalBlock block;
        committed_ = true;
        if (slot_ >= 0) {
            g_committed = 1;
            g_slots[slot_].set = 0;
            g_slots[slot_].in_place = 0;
            slot_ = -1;
        }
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
        // Only root gives a file away, and only a member chooses a group:
        // short of that the new file stays the user's.
        const bool owned =
            ::fchown(fd_, old.st_uid, old.st_gid) == 0 ||
            (errno == EPERM && (::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) == 0 || errno == EPERM));
        if (!owned) {
            *error = std::strerror(errno);
            return false;
        }
        if (::fchmod(fd_, old.st_mode & 07777) != 0) {
            *error = std::strerror(errno);
            return false;
        }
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
