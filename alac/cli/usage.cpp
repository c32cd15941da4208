/*
 * Prints tq-alac's informational texts to standard output with printf. The help and the feature
 * list both start with the banner and rights line. The help lists each option through
 * print_option, and both texts report FLAC input according to the flag the caller passes. No state
 * is kept between calls.
 */
#include "alac/cli/usage.h"

#include <cstdio>

#include "alac/program_info.h"
#include "platform/flac_library.h"
#include "suite/rights.h"

namespace tq {

namespace {

// One help line: the option text, then the description from the 26th column.
void print_option(const char* option, const char* description = nullptr) {
    // An option without a description takes its line alone, with no padding.
    if (description == nullptr) {
        std::printf("  %s\n", option);
    } else {
        // %-22s pads but never truncates, so an option text longer than 22 characters would push
        // its description to the right.
        std::printf("  %-22s %s\n", option, description);
    }
}

}  // namespace

void print_banner() {
    // kBannerFormat is the format string here and kVersion its argument.
    std::printf(alac::kBannerFormat, alac::kVersion);
    std::printf("%s\n", kRightsLine);
}

void print_alac_usage(bool flac_ready) {
    const char* program = alac::kProgramName;
    print_banner();
    std::printf("Lossless WAV/RF64/FLAC to ALAC/M4A encoder.\n\n");
    // Both forms go through the same option loop, which accepts options anywhere among the paths.
    std::printf("Usage:\n  %s [options] <input.wav|input.flac> -o <output.m4a>\n", program);
    std::printf("  %s <input.wav|input.flac> <output.m4a> [options]\n\n", program);
    std::printf("Encoding:\n");
    print_option("--fast", "Use Apple's fast ALAC path");
    std::printf("\nMetadata (M4A/iTunes):\n");
    print_option("--title <text>");
    print_option("--artist <text>");
    print_option("--album <text>");
    print_option("--albumartist <text>", "Album artist");
    print_option("--album-artist <text>", "Alias for --albumartist");
    print_option("--band <text>", "Alias for --albumartist (EAC and other encoders' presets)");
    print_option("--genre <text>");
    print_option("--date <text>", "Date/year");
    print_option("--year <text>", "Alias for --date");
    print_option("--track <n[/total]>", "Track number, optionally total");
    print_option("--tracktotal <n>", "Total tracks");
    print_option("--disc <n[/total]>", "Disc number, optionally total");
    print_option("--disk <n[/total]>", "Alias for --disc (EAC and other encoders' presets)");
    print_option("--disctotal <n>", "Total discs");
    print_option("--comment <text>");
    print_option("--composer <text>");
    print_option("--lyrics <text>", "Lyrics (as EAC and other encoders' presets pass them)");
    print_option("--copyright <text>");
    print_option("--encoder <text>", "Override encoder metadata");
    print_option("--artwork <jpg|png>", "Embed cover artwork (EAC %coverfile% compatible)");
    std::printf("\nOther:\n");
    print_option("-A", "Ignored (accepted for other encoders' presets)");
    print_option("-o, --output <file>", "Output M4A file");
    print_option("--overwrite", "Replace an existing output file");
    print_option("--quiet", "Suppress progress/status output");
    print_option("--profile", "Print internal encoder stage profile");
    print_option("--features", "Show runtime features");
    print_option("-V, --version", "Display version");
    print_option("-h, --help", "Display help");
    std::printf("\n");
    // The help's last line, chosen by the caller's flag; no library is loaded or probed here.
    if (flac_ready) {
        std::printf("FLAC input: enabled (%s)\n", platform::kFlacLibraryName);
    } else {
        std::printf("FLAC input: disabled (%s not found)\n", platform::kFlacLibraryName);
    }
}

void print_features(bool flac_ready, const std::string& flac_library_path) {
    print_banner();
    std::printf("\nFLAC input: %s\n", flac_ready ? "enabled" : "disabled");
    // The path is shown only when FLAC is ready; otherwise the line above says "disabled" and
    // nothing more.
    if (flac_ready) std::printf("libFLAC:    %s\n", flac_library_path.c_str());
    // Fixed text, printed whatever the flags say.
    std::printf("Apple ALAC core: enabled\nM4A output: enabled\nM4A tags/artwork: enabled\nWAV/RF64 input: enabled\n");
}

}  // namespace tq
