// The informational commands and their argument rules, as the built
// program answers them: exact output and exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hdcd/cli/path_suffix.h"
#include "testing/process.h"

namespace {

using tq::testing::run_process;

// Puts the built executable's path in front as argv[0], so each case lists only the arguments
// after the program name.
tq::testing::ProcessResult run_hdcd(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TQ_HDCD_EXE);
    return run_process(arguments);
}

// Must equal print_usage's output byte for byte, with one newline per puts and an empty line for
// each puts(""). A change to the usage lines, the banner or the rights line has to be mirrored
// here.
const char* const kUsage =
    "TQ-HDCD 1.0.1.0 - Quillmoor HDCD Audio Converter\n"
    "Copyright (C) 2026 Quillmoor. All rights reserved.\n"
    "\n"
    "Usage:\n"
    "  tq-hdcd --scan input.wav|input.flac\n"
    "  tq-hdcd input.wav|input.flac output.wav|output.flac [--overwrite] [--quiet]\n"
    "  tq-hdcd --eac input.wav|input.flac output.wav|output.flac\n"
    "  tq-hdcd input.wav|input.flac output.wav|output.flac --preserve-hdcd [--overwrite] [--quiet]\n"
    "  tq-hdcd --compare-pcm a.wav b.wav\n"
    "  tq-hdcd --make-lle-test output.wav\n"
    "  tq-hdcd --flac-status\n"
    "  tq-hdcd --selftest\n"
    "  tq-hdcd --version\n"
    "\n"
    "Decode scope:\n"
    "  PCM16 stereo HDCD WAV/FLAC -> PCM24 stereo WAV/FLAC\n"
    "  Peak Extend: enabled\n"
    "  Low-Level Gain: enabled (stereo-coordinated)\n"
    "\n"
    "Preserve mode:\n"
    "  --preserve-hdcd keeps original PCM16 samples unchanged.\n"
    "  --eac enables EAC-safe output handling, quiet mode and overwrite.\n"
    "\n"
    "EAC / FLAC metadata:\n"
    "  --title <text>  --artist <text>  --album <text>\n"
    "  --album-artist <text>  (--albumartist is an alias)\n"
    "  --genre <text>  --date <text>  (--year is an alias)\n"
    "  --track <n>  --tracktotal <n>  --disc <n>  --disctotal <n>\n"
    "  --comment <text>  --composer <text>  --copyright <text>\n"
    "  Metadata is written to FLAC output as Vorbis comments.\n"
    "  WAV/RF64 output remains untagged.\n"
    "  WAV/RF64 <-> FLAC container conversion remains HDCD-decodable.\n"
    "\n"
    "Conversion safety:\n"
    "  Decode and preserve modes first confirm valid HDCD signalling.\n"
    "  If HDCD is not detected, conversion stops and no output is created.\n";

TEST(InformationalCommands, AnswerWithTheirExactTextAndExitCode) {
    // One command line with its expected exit code and its exact standard output and standard
    // error.
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string out;
        std::string err;
    };
    // These cases pin where each error is reported: a bare "--scan" prints the full usage on
    // standard output, while a wrong argument count for --make-lle-test or --compare-pcm prints a
    // single usage line on standard error.
    const std::vector<Case> cases = {
        {{}, 1, kUsage, ""},
        {{"--help"}, 0, kUsage, ""},
        {{"--version"}, 0, "TQ-HDCD 1.0.1.0\n", ""},
        {{"--selftest"},
         0,
         "Self-test: PASS\n"
         "  native packet state: ready\n"
         "  Peak Extend table size: 9856\n"
         "  Peak Extend lower anchor: OK\n"
         "  Peak Extend upper anchor: OK\n"
         "  Low-Level Gain unity anchor: OK\n"
         "  Low-Level Gain -7.5 dB anchor: OK\n",
         ""},
        {{"--make-lle-test"}, 1, "", "Usage: tq-hdcd --make-lle-test output.wav\n"},
        {{"--make-lle-test", "a.wav", "b.wav"}, 1, "", "Usage: tq-hdcd --make-lle-test output.wav\n"},
        {{"--compare-pcm", "a.wav"}, 1, "", "Usage: tq-hdcd --compare-pcm a.wav b.wav\n"},
        {{"--compare-pcm", "a.wav", "b.wav", "c.wav"}, 1, "", "Usage: tq-hdcd --compare-pcm a.wav b.wav\n"},
        {{"--scan"}, 1, kUsage, ""},
        {{"--scan", "in.wav", "--loud"}, 1, "", "Unexpected argument: --loud\n"},
        {{"--scan", "in.wav", "--quiet", "extra"}, 1, "", "Unexpected argument: extra\n"},
        // The argument rules come before the input is looked at.
        {{"--scan", "missing.wav", "--quiet", "--quiet"}, 1, "", "Error: Unable to open input file.\n"},
        // Exact, case-sensitive names: anything else is a conversion command line.
        {{"--VERSION", "x"}, 1, "", ""},
    };
    // The joined arguments in SCOPED_TRACE name the failing case, since every case shares these
    // assertions.
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.arguments) joined += a + " ";
        SCOPED_TRACE(joined);
        const auto result = run_hdcd(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        // The conversion path's text for "--VERSION x" is not pinned here; the exit code was
        // checked above, and this only asserts that the version line was not printed.
        if (c.arguments.size() == 2 && c.arguments[0] == "--VERSION") {
            EXPECT_EQ(result.out.find("TQ-HDCD 1.0.1.0\n"), std::string::npos);
            continue;
        }
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

// Covers the boundaries: an upper-case ending matches, ".flac" inside the name but not at its end
// fails, a name shorter than the suffix fails, and a name equal to the suffix matches.
TEST(InformationalCommands, FileEndingsIgnoreOnlyAsciiCase) {
    using tq::hdcd::has_suffix_nocase;
    EXPECT_EQ(has_suffix_nocase("Track.FLAC", ".flac"), 1);
    EXPECT_EQ(has_suffix_nocase("track.flac", ".flac"), 1);
    EXPECT_EQ(has_suffix_nocase("track.flac.wav", ".flac"), 0);
    EXPECT_EQ(has_suffix_nocase("flac", ".flac"), 0);
    EXPECT_EQ(has_suffix_nocase(".flac", ".flac"), 1);
}

}  // namespace
