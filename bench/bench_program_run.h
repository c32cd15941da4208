// Running a whole program as a child process and measuring what it alone
// used: CPU time (user + system) and peak resident memory, from wait4().
#pragma once

#include <string>
#include <vector>

namespace tq::bench {

struct ProgramRun {
    int exit_code = -1;         // 128 + signal when killed
    double cpu_seconds = 0.0;   // user + system CPU of the child
    double peak_rss_mib = 0.0;  // the child's peak resident set size
};

// Runs argv[0] (a path, or a name looked up on PATH) with standard output and
// standard error discarded, and waits for it.
ProgramRun run_program_measured(const std::vector<std::string>& argv);

// Runs argv measured and prints its result line (print_result), or
// "<name> [<variant>] failed with exit code N" when it does not exit with
// `expected_exit`. Returns the run's CPU seconds, or a negative value when it
// failed.
double run_and_print(const std::string& name, const std::string& variant, double audio_seconds,
                     const std::vector<std::string>& argv, int expected_exit = 0);

}  // namespace tq::bench
