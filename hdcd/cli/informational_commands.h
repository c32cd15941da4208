// The informational commands and tools chosen by the first argument:
// --help, --version, --flac-status, --selftest, --make-lle-test,
// --compare-pcm and --scan.
#pragma once

namespace tq::hdcd {

// When argv[1] names one of these commands (or is absent), runs it, stores
// its exit code in *exit_code and returns 1; returns 0 for a conversion
// command line.
int run_informational_command(int argc, char** argv, int* exit_code);

}  // namespace tq::hdcd
