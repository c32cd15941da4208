#include "hdcd/cli/informational_commands.h"

#include <cstdio>
#include <cstring>

#include "hdcd/cli/usage.h"
#include "hdcd/program_info.h"

namespace tq::hdcd {

int run_informational_command(int argc, char** argv, int* exit_code) {
    if (argc < 2) {
        print_usage();
        *exit_code = 1;
        return 1;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0) {
        print_usage();
        *exit_code = 0;
        return 1;
    }
    if (std::strcmp(command, "--version") == 0) {
        std::puts(kVersionLine);
        *exit_code = 0;
        return 1;
    }
    return 0;
}

}  // namespace tq::hdcd
