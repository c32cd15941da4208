#include "dtswav/output/staged_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/file_replace.h"

namespace tq::dtswav {

namespace fs = std::filesystem;

namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr unsigned kMoreTemporaryNames = 999;

// The temporary file of this run, for the signal handler: the name is
// complete before `g_temp_set` says so, and both change only while the
// cleanup signals are blocked.
char g_temp_name[4096];
volatile std::sig_atomic_t g_temp_set = 0;

extern "C" void remove_temp_and_exit(int signal_number) {
    if (g_temp_set) ::unlink(g_temp_name);
    ::_exit(128 + signal_number);
}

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

}  // namespace

void check_output_replaceable(const fs::path& output, bool overwrite) {
    if (fs::exists(output) && !overwrite) throw std::runtime_error("output file already exists (use --overwrite)");
}

void install_signal_cleanup() {
    for (const int s : kCleanupSignals) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_temp_and_exit;
        sigemptyset(&action.sa_mask);
        for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
        sigaction(s, &action, nullptr);
    }
}

StagedOutput::StagedOutput(const fs::path& output) : target_(output) {
    std::error_code ec;
    const fs::file_status status = fs::status(output, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
        in_place_ = true;
        return;
    }
    if (fs::is_symlink(fs::symlink_status(output, ec))) {
        const fs::path resolved = fs::weakly_canonical(output, ec);
        if (!ec) target_ = resolved;
    }
}

StagedOutput::~StagedOutput() {
    if (fd_ < 0) return;
    SignalBlock block;
    if (!committed_ && name_is_file(temp_, fd_)) ::unlink(temp_.c_str());
    g_temp_set = 0;
    ::close(fd_);
}

bool StagedOutput::open() {
    if (in_place_) {
        write_path_ = target_;
        return true;
    }
    if (fd_ >= 0) return true;
    // Built by appending: GCC 12 misreports "literal" + string under -Wrestrict.
    std::string stem(1, '.');
    stem += target_.filename().string();
    stem += ".tq-dts-wav-";
    stem += std::to_string(::getpid());
    for (unsigned attempt = 0; attempt <= kMoreTemporaryNames; ++attempt) {
        std::string file_name = stem;
        if (attempt > 0) {
            file_name += '-';
            file_name += std::to_string(attempt);
        }
        file_name += ".tmp";
        const fs::path name = target_.parent_path() / file_name;
        if (name.native().size() >= sizeof g_temp_name) {
            errno = ENAMETOOLONG;
            return false;
        }
        SignalBlock block;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        std::memcpy(g_temp_name, name.c_str(), name.native().size() + 1);
        g_temp_set = 1;
        fd_ = fd;
        temp_ = name;
        // The writers open the file through the descriptor: whatever happens
        // to the name meanwhile, they write into this new file.
        write_path_ = "/proc/self/fd/" + std::to_string(fd);
        return true;
    }
    errno = EEXIST;
    return false;
}

void StagedOutput::commit() {
    if (in_place_ || committed_) {
        committed_ = true;
        return;
    }
    if (fd_ < 0) throw std::runtime_error("unable to replace output file: no output was written");
    if (!name_is_file(temp_, fd_)) throw std::runtime_error("unable to replace output file: the temporary file was replaced");
    std::error_code ec;
    const fs::file_status old_status = fs::status(target_, ec);
    if (!ec && fs::is_regular_file(old_status)) ::fchmod(fd_, static_cast<mode_t>(old_status.permissions()));
    SignalBlock block;
    std::string error;
    if (!platform::replace_file(temp_.string(), target_.string(), &error)) {
        throw std::runtime_error("unable to replace output file: " + error);
    }
    committed_ = true;
    g_temp_set = 0;
}

}  // namespace tq::dtswav
