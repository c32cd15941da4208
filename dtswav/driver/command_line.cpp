/*
 * Parses the argument vector into DtsConvertOptions. Switches set flags, and a tag option stores
 * the argument after it into the matching TagSet member through a table of member pointers. Any
 * other argument not starting with "-" is kept as a positional path. The file also lower-cases the
 * output extension the driver uses to choose the operation, and supplies the usage text.
 */
#include "dtswav/driver/command_line.h"

#include <cctype>
#include <stdexcept>
#include <utility>

namespace tq::dtswav {

namespace {

// Each tag option and the TagSet field it fills; aliases share a field.
const std::pair<const char*, std::string TagSet::*> kTagOptions[] = {
    {"--title", &TagSet::title},
    {"--artist", &TagSet::artist},
    {"--album", &TagSet::album},
    {"--album-artist", &TagSet::album_artist},
    {"--albumartist", &TagSet::album_artist},
    {"--genre", &TagSet::genre},
    {"--date", &TagSet::date},
    {"--year", &TagSet::date},
    {"--track", &TagSet::track},
    {"--tracktotal", &TagSet::tracktotal},
    {"--disc", &TagSet::disc},
    {"--disctotal", &TagSet::disctotal},
    {"--comment", &TagSet::comment},
    {"--composer", &TagSet::composer},
    {"--copyright", &TagSet::copyright},
};

}  // namespace

std::string next_option_value(int argc, char** argv, int& index, const std::string& option) {
    // Throws before advancing, so index never passes argc. A value is taken whatever it looks
    // like, so "-A" or "--quiet" after --artist becomes the tag text.
    if (index + 1 >= argc) throw std::runtime_error(option + " requires a value");
    ++index;
    return argv[index];
}

CommandAction parse_command_line(int argc, char** argv, DtsConvertOptions& options) {
    // Arguments are handled strictly in order. --version or --help returns at its own position, so
    // an unknown option after it is never examined, while one before it throws first.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version") return CommandAction::kVersion;
        if (arg == "--help" || arg == "-h") return CommandAction::kHelp;
        if (arg == "--overwrite") {
            options.overwrite = true;
            continue;
        }
        if (arg == "--scan") {
            options.scan = true;
            continue;
        }
        if (arg == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (arg == "--eac") {
            // --eac also turns on overwrite and quiet. No switch turns a flag off, so their order
            // does not matter.
            options.eac = options.overwrite = options.quiet = true;
            continue;
        }
        bool is_tag = false;
        // Aliases point at the same member, so of --date and --year, or of --album-artist and
        // --albumartist, the later one given wins.
        for (const auto& [name, field] : kTagOptions) {
            if (arg == name) {
                // next_option_value moves i onto the value, and the loop's ++i then steps past it.
                options.tags.*field = next_option_value(argc, argv, i, arg);
                is_tag = true;
                break;
            }
        }
        if (is_tag) continue;
        // A lone "-" counts as an unknown option, while an empty argument is kept as a positional.
        if (!arg.empty() && arg[0] == '-') throw std::runtime_error("unknown option: " + arg);
        options.positional.push_back(arg);
    }
    return CommandAction::kRun;
}

std::string output_extension_lower(const std::filesystem::path& output) {
    std::string extension = output.extension().string();
    // Each byte goes through unsigned char, because std::tolower given a negative value other than
    // EOF is undefined. Only the extension is lowered; the path itself is left unchanged.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The text ends in one newline; the end-to-end test compares it whole and checks its last words.
const char* usage_text() {
    return "TQ-DTS-WAV - DTS-in-WAV / DTS-CD converter with raw DTS compatibility\n"
           "\n"
           "Usage:\n"
           "  tq-dts-wav <input.wav|input.dts|input.dtswav> <output.flac|output.wav|output.dts|output.mka> "
           "[options]\n"
           "  tq-dts-wav --eac <input.wav> <output.flac|output.wav|output.dts|output.mka>\n"
           "  tq-dts-wav --scan <input.wav|input.dts|input.dtswav>\n"
           "  tq-dts-wav --version\n"
           "\n"
           "Options:\n"
           "  --overwrite    Replace an existing output file\n"
           "  --scan         Detect DTS and report carrier/packing information\n"
           "  --quiet        Suppress normal banner/status output where possible\n"
           "  --eac          EAC integration mode (implies --overwrite and --quiet)\n"
           "\n"
           "FLAC / Matroska tagging:\n"
           "  --title <text>          Track title\n"
           "  --artist <text>         Track artist\n"
           "  --album <text>          Album title\n"
           "  --album-artist <text>   Album artist\n"
           "  --albumartist <text>    Alias for --album-artist\n"
           "  --genre <text>          Genre\n"
           "  --date <text>           Date/year\n"
           "  --year <text>           Alias for --date\n"
           "  --track <n>             Track number\n"
           "  --tracktotal <n>        Total tracks\n"
           "  --disc <n>              Disc number\n"
           "  --disctotal <n>         Total discs\n"
           "  --comment <text>        Comment\n"
           "  --composer <text>       Composer\n"
           "  --copyright <text>      Copyright\n"
           "\n"
           "Primary input:\n"
           "  .wav      PCM WAV/RF64 containing DTS (DTS-CD / DTS-in-WAV)\n"
           "  .dtswav   DTS-in-WAV file\n"
           "\n"
           "Additional compatible input:\n"
           "  .dts      Raw DTS elementary stream\n"
           "\n"
           "Other extensions may also work when valid DTS sync is detected in the content.\n"
           "\n"
           "Operations are selected by the output extension:\n"
           "  .dts   Extract raw DTS without decoding; source packing is preserved where required\n"
           "  .mka   Losslessly mux DTS into Matroska with duration, seeking and metadata\n"
           "  .flac  Decode DTS to 24-bit multichannel FLAC\n"
           "  .wav   Decode DTS to 24-bit multichannel PCM WAV\n"
           "\n"
           "Current limitations:\n"
           "  - WAV output is standard RIFF and therefore limited to <4 GiB.\n"
           "  - Tag metadata is written to FLAC and Matroska; WAV and raw DTS are untagged.\n";
}

}  // namespace tq::dtswav
