/*
 * Runs a child program with fork and exec, with its standard output and error on pipes, and
 * collects both. Before exec, run_process can adjust the child's environment, directory, umask,
 * signals and user, and it feeds standard input through a third pipe. The parent then uses poll to
 * read and write until both output pipes reach end of file and the input is written, and only then
 * reaps the child. run_process_with_signal polls with a short timeout, asks the ready callback and
 * signals the child while it is stopped. find_program searches PATH itself.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tq::testing {

namespace {

// Set on the parent's pipe ends so the child does not keep them across exec; a child holding the
// write end of its own stdin pipe would never see end of file there.
void set_cloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// In the forked child: standard output and error to the given pipes, then the program.
[[noreturn]] void exec_in_child(const std::vector<std::string>& argv, int out_fd, int err_fd) {
    // The caller's write ends become descriptors 1 and 2, then the originals are closed so only
    // those copies remain.
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    close(out_fd);
    close(err_fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH when argv[0] has no '/'. On failure, _exit(127), the shell's code for a
    // missing command, skips the atexit handlers and the stdio buffers copied from the parent.
    execvp(args[0], args.data());
    _exit(127);
}

// Waits for the child to end; its wait status.
int wait_for_end(pid_t pid) {
    int status = 0;
    // Retried on EINTR so that a signal arriving in the test process does not leave the child
    // unreaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A shell's exit code for a wait status: the code, or 128 + the signal that ended it.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    // A status that is neither an exit nor a signal (for instance a stopped child) gives -1;
    // SIGKILL (9), for example, gives 137.
    return -1;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw std::invalid_argument("run_process: empty argv");
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) {
        throw std::runtime_error("run_process: pipe failed");
    }
    for (int fd : {out_pipe[0], err_pipe[0], in_pipe[1]}) set_cloexec(fd);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("run_process: fork failed");
    if (pid == 0) {
        // Runs only in the child: stdin comes from the pipe, and the read end is closed once it
        // has been duplicated.
        dup2(in_pipe[0], 0);
        close(in_pipe[0]);
        // Removals come before additions, so a name that is both unset and set ends up set.
        for (const auto& name : options.unset_env) unsetenv(name.c_str());
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        // Exit codes 126 (chdir failed), 125 (dropping privileges failed) and 127 (exec failed)
        // report setup failures through the exit status, since the forked child cannot throw to
        // the test.
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(126);
        if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
        if (options.default_signals) {
            for (int s = 1; s < NSIG; ++s) {
                if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
        }
        // Supplementary groups are cleared and the group id set before the user id, because after
        // setuid the process may no longer change them. Without root this option does nothing.
        if (options.unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0)) {
            _exit(125);
        }
        exec_in_child(argv, out_pipe[1], err_pipe[1]);
    }
    // The parent closes the child's ends so that the output pipes reach end of file once every
    // process holding their write ends has closed them.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    // With no input, stdin is closed at once and the child reads end of file. Otherwise the write
    // end is made non-blocking, so a large input cannot stall the parent while the child waits for
    // its own output to be drained.
    if (options.stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int open_fds = 2;
    bool out_open = true, err_open = true;
    char buffer[65536];
    // Runs until both output pipes have reached end of file and all input has been written or
    // abandoned; poll waits without a timeout.
    while (open_fds > 0 || in_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_fd) {
                const ssize_t w = write(in_fd, options.stdin_data.data() + written, options.stdin_data.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A write error other than EAGAIN (for example once the child has closed its
                // stdin) counts the rest as written, which closes the pipe.
                if (w < 0 && errno != EAGAIN) written = options.stdin_data.size();
                if (written >= options.stdin_data.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            if (r > 0) {
                (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buffer, static_cast<size_t>(r));
            } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
                if (fds[i].fd == out_pipe[0]) out_open = false; else err_open = false;
                --open_fds;
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    // The child is reaped only after both of its output pipes have closed.
    result.exit_code = exit_code_of(wait_for_end(pid));
    return result;
}

SignalledRun run_process_with_signal(const std::vector<std::string>& argv, int signal_number, const ReadyCheck& ready,
                                     int limit_seconds) {
    if (argv.empty()) throw std::invalid_argument("run_process_with_signal: empty argv");
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("run_process_with_signal: pipe failed");
    for (int fd : {out_pipe[0], err_pipe[0]}) set_cloexec(fd);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("run_process_with_signal: fork failed");
    if (pid == 0) {
        // The test runner may have handlers or blocked signals of its own; the
        // program under test starts as a shell would start it.
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Standard input comes from /dev/null, so the child never reads the test's own input; if
        // /dev/null cannot be opened, the test's stdin is inherited.
        const int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        exec_in_child(argv, out_pipe[1], err_pipe[1]);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    SignalledRun run;
    bool reaped = false;
    int status = 0;
    // The deadline applies only while the child is unreaped; past it the child is killed and the
    // loop is left, and wait_for_end reaps it below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.result.out, &run.result.err};
    int open_fds = 2;
    char buffer[65536];
    while (open_fds > 0) {
        if (!reaped && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        // A 2 ms timeout, so that ready is asked again even while the child prints nothing.
        if (poll(fds, 2, 2) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
        // The signal is sent at most once, and never to a child already reaped.
        if (run.signalled || reaped || !ready(run.result.out, run.result.err)) continue;
        kill(pid, SIGSTOP);
        int stop_status = 0;
        // WUNTRACED waits until the child has actually stopped, so the second ready check sees it
        // standing still.
        while (waitpid(pid, &stop_status, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (!WIFSTOPPED(stop_status)) {  // it ended before it could be stopped
            reaped = true;
            status = stop_status;
            continue;
        }
        // If the condition no longer holds, the child is only continued, and the loop asks again
        // later.
        if (ready(run.result.out, run.result.err)) {
            kill(pid, signal_number);
            run.signalled = true;
        }
        // The child is continued after the check whether or not the signal was sent.
        kill(pid, SIGCONT);
    }
    for (const pollfd& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    if (!reaped) status = wait_for_end(pid);
    run.result.exit_code = exit_code_of(status);
    // killed_by is set only when a signal ended the child, whether that was the test's signal or
    // the SIGKILL sent at the deadline.
    if (WIFSIGNALED(status)) run.killed_by = WTERMSIG(status);
    return run;
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string all = path;
    size_t pos = 0;
    // Using pos ≤ size lets a trailing ':' yield a final empty entry.
    while (pos <= all.size()) {
        size_t next = all.find(':', pos);
        if (next == std::string::npos) next = all.size();
        std::string dir = all.substr(pos, next - pos);
        // An empty PATH entry stands for the current directory.
        if (dir.empty()) dir.assign(1, '.');  // assign(): GCC 12 misreports operator=(literal) under -Wrestrict
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        // The first entry in PATH order that holds a regular file access() reports as executable
        // wins; access checks with the real user and group ids.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        pos = next + 1;
    }
    return {};
}

}  // namespace tq::testing
