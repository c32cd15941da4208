/*
 * Turns tq-alac's argument list into a CommandLineResult. One loop walks the arguments once:
 * switches set flags, value options take the next argument through apply_value_option, and bare
 * arguments fill the input path, then the output path. The first error, --help or --version ends
 * the walk at once, so later arguments are never looked at. Tag numbers go through
 * parse_tag_number, directly or by way of parse_number_pair for "n/total". The paths and
 * extensions are checked only after the walk, so a missing path is reported before a wrong
 * extension.
 */
#include "alac/cli/command_line.h"

#include <array>
#include <cctype>
#include <stdexcept>
#include <string_view>

#include "alac/file_names.h"
#include "alac/program_info.h"
#include "numeric/number_parse.h"

namespace tq {

namespace {

// Must hold every option apply_value_option handles. An option missing here falls through to
// "unknown option", and an option missing there would be accepted with its value dropped.
constexpr std::array<std::string_view, 22> kValueOptions = {
    "-o",      "--output", "--title",      "--artist",  "--album",  "--albumartist", "--album-artist", "--band",
    "--genre", "--date",   "--year",       "--track",   "--tracktotal", "--disc",   "--disk",         "--disctotal",
    "--comment", "--composer", "--lyrics", "--copyright", "--encoder", "--artwork"};

// The largest uint16_t value, so the cast in parse_tag_number never loses bits.
constexpr std::uint32_t kMaxTagNumber = 65535;

// Stores the value of a value option. False with the message on a bad number.
bool apply_value_option(const std::string& option, const std::string& value, CommandLine& cl,
                        std::string& message) {
    TagSet& t = cl.tags;
    // A later occurrence overwrites an earlier one. In "-o a.m4a in.wav out.m4a" the -o sets the
    // output first, so "out.m4a" is refused as unexpected.
    if (option == "-o" || option == "--output") {
        cl.output_path = value;
    } else if (option == "--title") {
        t.title = value;
    } else if (option == "--artist") {
        t.artist = value;
    } else if (option == "--album") {
        t.album = value;
    } else if (option == "--albumartist" || option == "--album-artist" || option == "--band") {
        t.album_artist = value;
    } else if (option == "--genre") {
        t.genre = value;
    } else if (option == "--date" || option == "--year") {
        t.date = value;
    } else if (option == "--comment") {
        t.comment = value;
    } else if (option == "--composer") {
        t.composer = value;
    } else if (option == "--lyrics") {
        t.lyrics = value;
    } else if (option == "--copyright") {
        t.copyright = value;
    } else if (option == "--encoder") {
        t.encoder = value;
    } else if (option == "--artwork") {
        t.artwork = value;
    } else if (option == "--track") {
        // A pair sets both fields, so "--track 3/12" followed by "--tracktotal 10" leaves track 3
        // of 10; whichever option comes later wins.
        if (!parse_number_pair(value, t.track, t.track_total)) {
            message = "invalid --track value " + value;
            return false;
        }
    } else if (option == "--tracktotal") {
        if (!parse_tag_number(value, t.track_total)) {
            message = "invalid --tracktotal value " + value;
            return false;
        }
    } else if (option == "--disc" || option == "--disk") {
        if (!parse_number_pair(value, t.disc, t.disc_total)) {
            message = "invalid --disc value " + value;
            return false;
        }
    } else if (option == "--disctotal") {
        if (!parse_tag_number(value, t.disc_total)) {
            message = "invalid --disctotal value " + value;
            return false;
        }
    }
    return true;
}

}  // namespace

bool option_needs_value(const std::string& argument) {
    for (std::string_view option : kValueOptions) {
        if (argument == option) return true;
    }
    return false;
}

bool parse_tag_number(const std::string& text, std::uint16_t& value) {
    if (text.empty()) return false;
    std::size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    // A '+' is taken as the standard conversion takes it; a '-' would wrap.
    if (first < text.size() && text[first] == '-') return false;
    std::size_t consumed = 0;
    std::uint32_t parsed = 0;
    try {
        // A conversion error surfaces as an exception and is turned into a plain false.
        parsed = num::parse_stoul(text, &consumed);
    } catch (const std::exception&) {
        return false;
    }
    // Anything the conversion leaves unread, as in "7x", fails here. So does 70000, which converts
    // but lies beyond kMaxTagNumber.
    if (consumed == 0 || consumed != text.size() || parsed > kMaxTagNumber) return false;
    value = static_cast<std::uint16_t>(parsed);
    return true;
}

bool parse_number_pair(const std::string& text, std::uint16_t& number, std::uint16_t& total) {
    if (text.empty()) return false;
    // Only the first '/' splits the text; a second one in the total, as in "1/2/3", is refused
    // below.
    const std::size_t slash = text.find('/');
    // With no slash the total is left as it was, so an earlier "--tracktotal 12" survives a later
    // "--track 5".
    if (slash == std::string::npos) return parse_tag_number(text, number);
    const std::string before = text.substr(0, slash);
    const std::string after = text.substr(slash + 1);
    std::uint16_t n = 0;
    std::uint16_t t = 0;
    // Both halves must be non-empty, so "3/" and "/12" both fail.
    if (before.empty() || after.empty() || after.find('/') != std::string::npos) return false;
    if (!parse_tag_number(before, n) || !parse_tag_number(after, t)) return false;
    number = n;
    total = t;
    return true;
}

CommandLineResult parse_command_line(const std::vector<std::string>& arguments) {
    CommandLineResult result;
    CommandLine& cl = result.options;
    // Set before the loop so that an --encoder option replaces it.
    cl.tags.encoder = alac::kDefaultEncoderTag;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--fast") {
            cl.fast = true;
        } else if (arg == "-A") {
            // Passed by rippers' presets written for other encoders; nothing to do.
        } else if (arg == "--overwrite") {
            cl.overwrite = true;
        } else if (arg == "--quiet") {
            cl.quiet = true;
        } else if (arg == "--profile") {
            cl.profile = true;
        } else if (arg == "--help" || arg == "-h") {
            result.action = CommandLineAction::show_help;
            return result;
        } else if (arg == "--version" || arg == "-V") {
            result.action = CommandLineAction::show_version;
            return result;
        } else if (option_needs_value(arg)) {
            // The next argument is taken as the value even when it starts with '-', so "--title
            // -x" sets the title to "-x".
            if (i + 1 >= arguments.size()) {
                result.action = CommandLineAction::usage_error;
                result.message = arg + " requires a value";
                return result;
            }
            const std::string& value = arguments[++i];
            if (!apply_value_option(arg, value, cl, result.message)) {
                result.action = CommandLineAction::usage_error;
                return result;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            // Any other argument starting with a dash, a lone "-" included, is an unknown option.
            // A path that starts with '-' therefore cannot be given as a bare argument.
            result.action = CommandLineAction::usage_error;
            result.message = "unknown option " + arg;
            return result;
        } else if (cl.input_path.empty()) {
            // The first bare argument is the input and the second the output, unless -o already
            // set it; a third is refused.
            cl.input_path = arg;
        } else if (cl.output_path.empty()) {
            cl.output_path = arg;
        } else {
            result.action = CommandLineAction::usage_error;
            result.message = "unexpected argument " + arg;
            return result;
        }
    }

    // Checked before the extensions, so a missing output gives missing_paths even when the input's
    // extension is also wrong.
    if (cl.input_path.empty() || cl.output_path.empty()) {
        result.action = CommandLineAction::missing_paths;
        return result;
    }
    // The input's extension is checked before the output's, so when both are wrong only the input
    // is reported.
    const std::string in_ext = lower_extension_of(cl.input_path);
    if (in_ext != ".wav" && in_ext != ".wave" && in_ext != ".rf64" && in_ext != ".flac") {
        result.action = CommandLineAction::usage_error;
        result.message = "unsupported input extension.";
        return result;
    }
    if (lower_extension_of(cl.output_path) != ".m4a") {
        result.action = CommandLineAction::usage_error;
        result.message = "output must use .m4a extension.";
        return result;
    }
    return result;
}

}  // namespace tq
