// tq-alac's command line: the option loop, the tag numbers and the checks of
// the input and output names. Nothing here opens or tests a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alac/m4a/tag_set.h"

namespace tq {

struct CommandLine {
    bool fast = false;
    bool overwrite = false;
    bool quiet = false;
    bool profile = false;
    std::string input_path;
    std::string output_path;
    TagSet tags;  // encoder starts as the program's own tag
};

enum class CommandLineAction {
    run,            // options accepted: convert
    show_help,      // --help / -h met: print the help, exit 0
    show_version,   // --version / -V met: print the banner, exit 0
    usage_error,    // `message` holds the text after "Error: "; exit 2
    missing_paths,  // no input or no output: print the help, exit 2
};

struct CommandLineResult {
    CommandLineAction action = CommandLineAction::run;
    std::string message;  // for usage_error, e.g. "unknown option --x"
    CommandLine options;
};

// True for the 22 options that take the next argument as their value.
bool option_needs_value(const std::string& argument);

// A tag number 0..65535 in decimal: leading white space allowed, nothing left
// behind, no sign (a signed value is refused). `value` is written only on
// success.
bool parse_tag_number(const std::string& text, std::uint16_t& value);

// "n" or "n/total": without '/' only `number` is written; with it both parts
// must be valid and both are written; on failure neither is.
bool parse_number_pair(const std::string& text, std::uint16_t& number, std::uint16_t& total);

// Runs the option loop over the arguments (program name excluded), then the
// checks of the paths and extensions. The single-argument informational
// commands are main's.
CommandLineResult parse_command_line(const std::vector<std::string>& arguments);

}  // namespace tq
