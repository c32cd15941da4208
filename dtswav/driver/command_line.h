// The command line of tq-dts-wav: switches, tag options and positional paths.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dtswav/driver/tag_set.h"
#include "dtswav/input/dts_input.h"

namespace tq::dtswav {

struct DtsConvertOptions {
    bool overwrite = false;
    bool scan = false;
    bool quiet = false;
    bool eac = false;
    std::vector<std::string> positional;  // in the order given
    std::filesystem::path eac_output;     // the output removed on failure; empty unless --eac
    DtsInput input;
    TagSet tags;
};

// What the argument walk decided: run, or answer at once with the version or the usage.
enum class CommandAction { kRun, kVersion, kHelp };

// Returns argv[index + 1] and advances index; throws "<option> requires a value"
// when nothing follows.
std::string next_option_value(int argc, char** argv, int& index, const std::string& option);

// Walks argv[1..] in order. --version and --help/-h answer at once; a tag
// option takes the next argument; anything else beginning with "-" is an
// unknown option (std::runtime_error). Fills the switches, tags and positionals.
CommandAction parse_command_line(int argc, char** argv, DtsConvertOptions& options);

// The output path's extension ("." included, empty when none), lower-cased byte by byte.
std::string output_extension_lower(const std::filesystem::path& output);

// The usage text, ending in one newline.
const char* usage_text();

}  // namespace tq::dtswav
