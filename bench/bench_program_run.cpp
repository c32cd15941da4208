/*
 * Runs a program as a forked child and reads its exit status, CPU time and peak RSS from wait4().
 * run_and_print wraps run_program_measured and turns an unexpected exit code into a printed
 * failure line and a negative return.
 */
#include "bench/bench_program_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "bench/bench_support.h"

namespace tq::bench {

ProgramRun run_program_measured(const std::vector<std::string>& argv) {
    ProgramRun result;
    std::vector<char*> args;
    // The pointers point into argv's strings, which live until the child has been waited for.
    // execvp needs a null-terminated array, hence the trailing nullptr.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = fork();
    // When fork fails, the default ProgramRun comes back with exit_code -1.
    if (pid < 0) return result;
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
        }
        execvp(args[0], args.data());
        // execvp returns only when the program could not be started, so the parent then sees exit
        // code 127.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the rusage of this child alone, so generating the input in the parent is not
    // counted.
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Seconds and microseconds are summed separately, and a microsecond sum above one million
    // still scales correctly: 1 s + 900000 us plus 0 s + 300000 us gives 2.2 s.
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    result.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux reports KiB
    return result;
}

double run_and_print(const std::string& name, const std::string& variant, double audio_seconds,
                     const std::vector<std::string>& argv, int expected_exit) {
    const ProgramRun run = run_program_measured(argv);
    // A nonzero expected_exit lets a benchmark time a run that is meant to fail with that code.
    if (run.exit_code != expected_exit) {
        std::printf("%s [%s] failed with exit code %d\n", name.c_str(), variant.c_str(), run.exit_code);
        return -1.0;
    }
    print_result(name, variant, audio_seconds, run.cpu_seconds, run.peak_rss_mib);
    return run.cpu_seconds;
}

}  // namespace tq::bench
