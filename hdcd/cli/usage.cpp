/*
 * Prints the usage text to standard output, one puts per line, so each line ends with exactly one
 * newline and puts("") gives a blank line. print_usage starts with print_banner, so the banner and
 * rights line head the usage text. The test's kUsage holds the whole text and is compared byte for
 * byte, so any edit here must be repeated there.
 */
#include "hdcd/cli/usage.h"

#include <cstdio>

#include "hdcd/program_info.h"
#include "suite/rights.h"

namespace tq::hdcd {

// Both lines come from shared constants, so the banner is also the first line printed by
// print_usage.
void print_banner() {
    std::puts(kBanner);
    std::puts(kRightsLine);
}

void print_usage() {
    print_banner();
    // Blank separators come from puts(""), which writes only a newline; removing one changes the
    // text the test compares.
    std::puts("");
    std::puts("Usage:");
    std::puts("  tq-hdcd --scan input.wav|input.flac");
    std::puts("  tq-hdcd input.wav|input.flac output.wav|output.flac [--overwrite] [--quiet]");
    std::puts("  tq-hdcd --eac input.wav|input.flac output.wav|output.flac");
    std::puts("  tq-hdcd input.wav|input.flac output.wav|output.flac --preserve-hdcd [--overwrite] [--quiet]");
    std::puts("  tq-hdcd --compare-pcm a.wav b.wav");
    std::puts("  tq-hdcd --make-lle-test output.wav");
    std::puts("  tq-hdcd --flac-status");
    std::puts("  tq-hdcd --selftest");
    std::puts("  tq-hdcd --version");
    std::puts("");
    // These lines state the supported decode scope for the user; this code only prints them and
    // enforces none of it.
    std::puts("Decode scope:");
    std::puts("  PCM16 stereo HDCD WAV/FLAC -> PCM24 stereo WAV/FLAC");
    std::puts("  Peak Extend: enabled");
    std::puts("  Low-Level Gain: enabled (stereo-coordinated)");
    std::puts("");
    std::puts("Preserve mode:");
    std::puts("  --preserve-hdcd keeps original PCM16 samples unchanged.");
    std::puts("  --eac enables EAC-safe output handling, quiet mode and overwrite.");
    std::puts("");
    std::puts("EAC / FLAC metadata:");
    std::puts("  --title <text>  --artist <text>  --album <text>");
    std::puts("  --album-artist <text>  (--albumartist is an alias)");
    std::puts("  --genre <text>  --date <text>  (--year is an alias)");
    std::puts("  --track <n>  --tracktotal <n>  --disc <n>  --disctotal <n>");
    std::puts("  --comment <text>  --composer <text>  --copyright <text>");
    std::puts("  Metadata is written to FLAC output as Vorbis comments.");
    std::puts("  WAV/RF64 output remains untagged.");
    std::puts("  WAV/RF64 <-> FLAC container conversion remains HDCD-decodable.");
    std::puts("");
    std::puts("Conversion safety:");
    std::puts("  Decode and preserve modes first confirm valid HDCD signalling.");
    std::puts("  If HDCD is not detected, conversion stops and no output is created.");
}

}  // namespace tq::hdcd
