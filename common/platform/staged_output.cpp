#include "platform/staged_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
// signals are blocked. `dev` and `ino` tell a live temporary file when a
// writer is handed one as its destination.
struct Slot {
    char name[4096];
    volatile std::sig_atomic_t set;
    dev_t dev;
    ino_t ino;
};
constexpr int kSlotCount = 4;
Slot g_slots[kSlotCount];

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

// True when the path names a temporary file that this process holds open.
bool is_live_temporary(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    for (const Slot& slot : g_slots) {
        if (slot.set && slot.dev == info.st_dev && slot.ino == info.st_ino) return true;
    }
    return false;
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

}  // namespace

void remove_staged_outputs_and_exit(int signal_number) {
    for (const Slot& slot : g_slots) {
        if (slot.set) ::unlink(slot.name);
    }
    ::_exit(128 + signal_number);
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
        std::string file_name(1, '.');
        file_name += path.filename().string();
        file_name += '.';
        file_name += tag;
        file_name += '-';
        file_name += std::to_string(::getpid());
        if (attempt > 0) {
            file_name += '-';
            file_name += std::to_string(attempt);
        }
        file_name += ".tmp";
        return (path.parent_path() / file_name).string();
    };
}

StagedOutput::StagedOutput(const fs::path& output, TemporaryName name) : target_(output), name_(std::move(name)) {
    std::error_code ec;
    // The link's target decides, not the link: a link to a regular file is
    // staged like the file.
    const fs::file_status status = fs::status(output, ec);
    if (!ec && fs::exists(status) &&
        (!fs::is_regular_file(status) || is_live_temporary(output) || names_open_descriptor(output))) {
        in_place_ = true;
        return;
    }
    if (fs::is_symlink(fs::symlink_status(output, ec))) {
        const fs::path resolved = fs::weakly_canonical(output, ec);
        if (!ec) target_ = resolved;
    }
}

StagedOutput::~StagedOutput() { abandon(); }

void StagedOutput::abandon() {
    if (fd_ < 0) return;
    SignalBlock block;
    if (!committed_ && name_is_file(temp_, fd_)) ::unlink(temp_.c_str());
    g_slots[slot_].set = 0;
    ::close(fd_);
    fd_ = -1;
    slot_ = -1;
}

bool StagedOutput::open() {
    if (in_place_) {
        write_path_ = target_;
        return true;
    }
    if (fd_ >= 0) return true;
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
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        struct stat info {};
        ::fstat(fd, &info);
        std::memcpy(g_slots[slot].name, name.c_str(), name.size() + 1);
        g_slots[slot].dev = info.st_dev;
        g_slots[slot].ino = info.st_ino;
        g_slots[slot].set = 1;
        fd_ = fd;
        slot_ = slot;
        temp_ = name;
        // The writers open the file through the descriptor: whatever happens
        // to the name meanwhile, they write into this new file.
        write_path_ = "/proc/self/fd/" + std::to_string(fd);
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
    std::error_code ec;
    const fs::file_status old_status = fs::status(target_, ec);
    if (!ec && fs::is_regular_file(old_status)) ::fchmod(fd_, static_cast<mode_t>(old_status.permissions()));
    SignalBlock block;
    if (!replace_file(temp_.string(), target_.string(), error)) return false;
    committed_ = true;
    g_slots[slot_].set = 0;
    return true;
}

}  // namespace tq::platform
