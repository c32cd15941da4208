// tq-alac: WAVE/RF64 (and FLAC) integer PCM to Apple Lossless in M4A.
#include <cstdio>
#include <string>
#include <vector>

#include "alac/command_line.h"
#include "alac/conversion.h"
#include "alac/usage.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // FLAC input needs the libFLAC binding, which this build does not make yet.
    const bool flac_ready = false;
    const std::string flac_library_path;

    if (arguments.empty()) {
        tq::print_alac_usage(flac_ready);
        return tq::kExitSuccess;
    }
    if (arguments.size() == 1) {
        const std::string& only = arguments[0];
        if (only == "--version" || only == "-V") {
            tq::print_banner();
            return tq::kExitSuccess;
        }
        if (only == "--features") {
            tq::print_features(flac_ready, flac_library_path);
            return tq::kExitSuccess;
        }
        if (only == "--help" || only == "-h") {
            tq::print_alac_usage(flac_ready);
            return tq::kExitSuccess;
        }
    }

    const tq::CommandLineResult parsed = tq::parse_command_line(arguments);
    switch (parsed.action) {
        case tq::CommandLineAction::show_help:
            tq::print_alac_usage(flac_ready);
            return tq::kExitSuccess;
        case tq::CommandLineAction::show_version:
            tq::print_banner();
            return tq::kExitSuccess;
        case tq::CommandLineAction::usage_error:
            std::fprintf(stderr, "Error: %s\n", parsed.message.c_str());
            return tq::kExitUsage;
        case tq::CommandLineAction::missing_paths:
            tq::print_alac_usage(flac_ready);
            return tq::kExitUsage;
        case tq::CommandLineAction::run:
            break;
    }
    return tq::run_conversion(parsed.options);
}
