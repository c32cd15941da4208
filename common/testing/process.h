// Running a program from a test and capturing what it says.
#pragma once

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
};

// Runs argv[0] (looked up on PATH when it has no '/') with the given arguments.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Full path of a program on PATH, or empty when it is not installed.
std::string find_program(const std::string& name);

}  // namespace tq::testing
