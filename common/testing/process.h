// Running a program from a test and capturing what it says.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tq::testing {

struct ProcessResult {
    int exit_code = -1;      // the program's exit status; 128 + signal when killed
    std::string out;         // everything written to standard output
    std::string err;         // everything written to standard error
};

struct ProcessOptions {
    // Extra or replaced environment variables ("NAME", "value").
    std::vector<std::pair<std::string, std::string>> env;
    // Variables removed from the environment.
    std::vector<std::string> unset_env;
    std::string working_directory;  // empty: the test's own
    std::string stdin_data;         // fed to standard input, then closed
    // When the test runs as root: the child drops to nobody (user and group
    // kUnprivilegedId, no other groups) before the program starts, so that
    // permissions are checked as for a normal user.
    bool unprivileged = false;
    int umask = -1;                 // the child's file mode creation mask; -1: the test's own
    // Every signal's default action and an empty signal mask in the child
    // (a test run in the background may have SIGINT ignored).
    bool default_signals = false;
};

// nobody's user and group id.
inline constexpr unsigned kUnprivilegedId = 65534;

// Runs argv[0] (looked up on PATH when it has no '/') with the given arguments.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A run that the test interrupts with a signal.
struct SignalledRun {
    ProcessResult result;   // exit_code as run_process gives it (128 + signal when killed)
    bool signalled = false;  // the signal was sent
    int killed_by = 0;       // the signal that ended the child, 0 when it exited by itself
};

// What the child has printed so far; true when it is time for the signal.
using ReadyCheck = std::function<bool(const std::string& out, const std::string& err)>;

// Runs argv (looked up on PATH when it has no '/') with every signal's
// default action and an empty signal mask restored in the child, and sends
// it `signal_number` once `ready` holds. Just before, the child is stopped
// (SIGSTOP) and `ready` is asked again: a condition about the child's files
// is thus seen true while the child cannot move on, and the signal arrives
// in exactly that state when it continues. `ready` is asked whenever output
// arrives and every few milliseconds. A child still running after
// `limit_seconds` is killed (SIGKILL) and the run counts as not signalled.
SignalledRun run_process_with_signal(const std::vector<std::string>& argv, int signal_number, const ReadyCheck& ready,
                                     int limit_seconds = 120);

// Full path of a program on PATH, or empty when it is not installed.
std::string find_program(const std::string& name);

}  // namespace tq::testing
