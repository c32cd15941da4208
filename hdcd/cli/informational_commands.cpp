/*
 * Handles every command line that does not convert audio, choosing by an exact, case-sensitive
 * match on argv[1]. run_informational_command returns 1 when it took the line, with the exit code
 * left in *exit_code, and 0 when the caller should treat the line as a conversion. Each command
 * checks its own argument count before calling its tool, so a wrong count never reaches a file.
 * --scan picks the FLAC or WAV scanner by the input's ending.
 */
#include "hdcd/cli/informational_commands.h"

#include <cstdio>
#include <cstring>

#include "hdcd/cli/path_suffix.h"
#include "hdcd/cli/usage.h"
#include "hdcd/drivers/scan_wav.h"
#include "hdcd/flac/flac_api.h"
#include "hdcd/jobs/scan_flac.h"
#include "hdcd/program_info.h"
#include "hdcd/tools/compare_pcm.h"
#include "hdcd/tools/make_lle_test.h"
#include "hdcd/tools/selftest.h"

namespace tq::hdcd {

namespace {

// --flac-status: 0 when libFLAC loads with every function, else 2 with the reason.
int print_flac_status() {
    // When the library is unusable, the reason from flac_library_error goes to standard output
    // under the status line and the result is 2; the library is unloaded only on the available
    // path.
    if (!flac_library_available()) {
        std::printf("FLAC support: unavailable\n%s\n", flac_library_error());
        return 2;
    }
    std::puts("FLAC support: available");
    flac_library_unload();
    return 0;
}

// --scan input [--quiet ...]: 0 detected, 2 not detected, 1 error.
int scan_command(int argc, char** argv) {
    // With no input after --scan, the whole usage text goes to standard output and the result is
    // 1, as the test's bare "--scan" case expects.
    if (argc < 3) {
        print_usage();
        return 1;
    }
    const char* input = argv[2];
    int quiet = 0;
    // Every argument after the input must be "--quiet", and repeats are accepted. The first other
    // argument is reported and returns 1 before the input is opened.
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quiet") != 0) {
            std::fprintf(stderr, "Unexpected argument: %s\n", argv[i]);
            return 1;
        }
        quiet = 1;
    }
    // An input ending in ".flac" in any ASCII case goes to the FLAC scanner; anything else,
    // including a name with no extension, goes to the WAV scanner.
    return has_suffix_nocase(input, ".flac") ? scan_flac_input(input, quiet) : scan_wav_input(input, quiet);
}

}  // namespace

int run_informational_command(int argc, char** argv, int* exit_code) {
    // An empty command line counts as handled: usage is printed and the exit code is 1, so it
    // never reaches the conversion parser.
    if (argc < 2) {
        print_usage();
        *exit_code = 1;
        return 1;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0) {
        print_usage();
        *exit_code = 0;
    } else if (std::strcmp(command, "--version") == 0) {
        std::puts(kVersionLine);
        *exit_code = 0;
    } else if (std::strcmp(command, "--flac-status") == 0) {
        *exit_code = print_flac_status();
    } else if (std::strcmp(command, "--selftest") == 0) {
        *exit_code = run_selftest(selftest_builtin_tables());
    } else if (std::strcmp(command, "--make-lle-test") == 0) {
        // Exactly one output path is accepted; a missing or extra argument gets the one-line usage
        // on standard error and exit code 1.
        if (argc == 3) {
            *exit_code = make_lle_test_file(argv[2]);
        } else {
            std::fprintf(stderr, "Usage: %s --make-lle-test output.wav\n", kProgramName);
            *exit_code = 1;
        }
    } else if (std::strcmp(command, "--compare-pcm") == 0) {
        if (argc == 4) {
            *exit_code = compare_pcm_files(argv[2], argv[3]);
        } else {
            std::fprintf(stderr, "Usage: %s --compare-pcm a.wav b.wav\n", kProgramName);
            *exit_code = 1;
        }
    } else if (std::strcmp(command, "--scan") == 0) {
        *exit_code = scan_command(argc, argv);
    } else {
        // An unknown first argument, case variants such as "--VERSION" among them, is left to the
        // conversion path with *exit_code untouched.
        return 0;
    }
    return 1;
}

}  // namespace tq::hdcd
