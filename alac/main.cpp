// tq-alac: WAVE/RF64 or FLAC integer PCM to Apple Lossless in M4A.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "alac/cli/command_line.h"
#include "alac/cli/usage.h"
#include "alac/conversion.h"
#include "alac/input/flac_api.h"

namespace {

// Decides what a run does. No arguments, or a lone help, version or --features flag, prints text
// and succeeds without parsing. Anything else goes through the command-line parser. Only the run
// action reaches the conversion; a parse error prints its message and missing paths print usage,
// both with the usage exit code.
int run(const std::vector<std::string>& arguments, const tq::FlacApi* flac) {
    // Checked once, so usage and --features can show whether FLAC input is available.
    const bool flac_ready = tq::flac_decoder_api_ready(flac);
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
            // The library path is read only when the decoder API is ready; otherwise an empty
            // string is passed.
            tq::print_features(flac_ready, flac_ready ? flac->library_path : std::string());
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
    return tq::run_conversion(parsed.options, flac);
}

}  // namespace

int main(int argc, char** argv) {
    // Bound on every run, before the arguments are looked at; a missing
    // library only makes FLAC input unavailable. Released on the way out.
    const tq::FlacApi flac = tq::bind_flac_decoder_api();
    try {
        // argv[0] is skipped. Any exception escaping the run is reported on standard error, and
        // the program ends with the failure exit code.
        return run(std::vector<std::string>(argv + 1, argv + argc), &flac);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Error: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
    }
    return tq::kExitFailure;
}
