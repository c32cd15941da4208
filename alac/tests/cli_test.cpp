// tq-alac's command line as a user meets it: informational commands, the
// exit-2 errors with their texts, run-time failures (exit 1), status lines,
// --quiet, --overwrite and --profile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "alac_e2e.h"
#include "mp4_walk.h"

namespace {

using alac_test::run_alac;
using Bytes = std::vector<std::uint8_t>;

// Help starts with these two lines and the version commands print exactly them. Status output and
// the features list begin with them too.
const std::string kBanner =
    "TQ-ALAC 1.0.1.0 - Quillmoor ALAC Encoder\nCopyright (C) 2026 Quillmoor. All rights reserved.\n";

// Searching backwards from position 0 can only match at index 0, so this is a prefix test that
// does not scan the whole string.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
// The size check comes first so that the subtraction cannot wrap when s is shorter than suffix.
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The head of the help text is compared exactly; the later lines only have to appear somewhere.
// The tail check pins the FLAC line as the very end.
void expect_help(const std::string& out) {
    EXPECT_TRUE(starts_with(out, kBanner + "Lossless WAV/RF64/FLAC to ALAC/M4A encoder.\n\nUsage:\n"
                                           "  tq-alac [options] <input.wav|input.flac> -o <output.m4a>\n"
                                           "  tq-alac <input.wav|input.flac> <output.m4a> [options]\n\n"
                                           "Encoding:\n  --fast                 Use Apple's fast ALAC path\n\n"
                                           "Metadata (M4A/iTunes):\n  --title <text>\n"))
        << out;
    // Several entries span a section change, such as "\n\nOther:\n", so they also fix which option
    // closes each section.
    for (const char* line : {"  --albumartist <text>   Album artist\n", "  --track <n[/total]>    Track number, optionally total\n",
                             "  --artwork <jpg|png>    Embed cover artwork (EAC %coverfile% compatible)\n\nOther:\n",
                             "  -o, --output <file>    Output M4A file\n",
                             "  --overwrite            Replace an existing output file\n",
                             "  -h, --help             Display help\n\nFLAC input: enabled (libFLAC.so.12)\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line;
    }
    // This build finds the system's libFLAC; flac_input_test.cpp covers a program without it.
    EXPECT_TRUE(ends_with(out, "\nFLAC input: enabled (libFLAC.so.12)\n"));
}

TEST(Cli, InformationalCommands) {
    // With no arguments at all, the help text is printed and the exit code is 0.
    const auto none = run_alac({});
    EXPECT_EQ(none.exit_code, 0);
    expect_help(none.out);
    for (const char* arg : {"--help", "-h"}) {
        const auto r = run_alac({arg});
        EXPECT_EQ(r.exit_code, 0);
        expect_help(r.out);
    }
    for (const char* arg : {"--version", "-V"}) {
        const auto r = run_alac({arg});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, kBanner);
    }
    const auto features = run_alac({"--features"});
    EXPECT_EQ(features.exit_code, 0);
    // After the banner comes a blank line, then the libFLAC line, whose path must start with "/".
    EXPECT_TRUE(starts_with(features.out, kBanner + "\nFLAC input: enabled\nlibFLAC:    /")) << features.out;
    EXPECT_TRUE(ends_with(features.out, "\nApple ALAC core: enabled\nM4A output: enabled\n"
                                        "M4A tags/artwork: enabled\nWAV/RF64 input: enabled\n"));
    // Help and version among other options stop at once; an error met first wins.
    const auto help_late = run_alac({"in.wav", "--title", "x", "--help", "--bogus"});
    EXPECT_EQ(help_late.exit_code, 0);
    expect_help(help_late.out);
    // -V placed after another option and before the input still prints only the banner.
    const auto version_late = run_alac({"--fast", "-V", "in.wav"});
    EXPECT_EQ(version_late.exit_code, 0);
    EXPECT_EQ(version_late.out, kBanner);
}

TEST(Cli, CommandLineErrorsExitWith2) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // empty: the help text on standard output
    };
    // Usage errors with an empty err (no input or no output given) show help on standard output.
    // The cases establish several rules: --features is valid only alone; matching is
    // case-sensitive; a lone "-" is an unknown option; the input extension is checked before the
    // output one; --track takes decimal 0..65535; --disk is reported as --disc.
    const std::vector<Case> cases = {
        {{"in.wav"}, ""},
        {{"-o", "out.m4a"}, ""},
        {{"--fast", "--quiet"}, ""},
        {{"in.wav", "out.m4a", "--features"}, "Error: unknown option --features\n"},
        {{"-"}, "Error: unknown option -\n"},
        {{"in.wav", "out.m4a", "--Fast"}, "Error: unknown option --Fast\n"},
        {{"--bogus", "--help"}, "Error: unknown option --bogus\n"},
        {{"in.wav", "out.m4a", "--title"}, "Error: --title requires a value\n"},
        {{"in.wav", "-o"}, "Error: -o requires a value\n"},
        {{"-o", "a.m4a", "in.wav", "b.m4a"}, "Error: unexpected argument b.m4a\n"},
        {{"in.wav", "a.m4a", "b.m4a"}, "Error: unexpected argument b.m4a\n"},
        {{"in.aiff", "out.m4a"}, "Error: unsupported input extension.\n"},
        {{"in.aiff", "out.mp4"}, "Error: unsupported input extension.\n"},
        {{"in", "out.m4a"}, "Error: unsupported input extension.\n"},
        {{"in.wav", "out.mp4"}, "Error: output must use .m4a extension.\n"},
        {{"in.wav", "out.m4a", "--track", "3/"}, "Error: invalid --track value 3/\n"},
        {{"in.wav", "out.m4a", "--track", "/12"}, "Error: invalid --track value /12\n"},
        {{"in.wav", "out.m4a", "--track", "65536"}, "Error: invalid --track value 65536\n"},
        {{"in.wav", "out.m4a", "--track", "0x10"}, "Error: invalid --track value 0x10\n"},
        {{"in.wav", "out.m4a", "--track", "-1"}, "Error: invalid --track value -1\n"},
        {{"in.wav", "out.m4a", "--track", "2/-3"}, "Error: invalid --track value 2/-3\n"},
        {{"in.wav", "out.m4a", "--tracktotal", "-3"}, "Error: invalid --tracktotal value -3\n"},
        {{"in.wav", "out.m4a", "--tracktotal", ""}, "Error: invalid --tracktotal value \n"},
        {{"in.wav", "out.m4a", "--disk", "x"}, "Error: invalid --disc value x\n"},
        {{"in.wav", "out.m4a", "--disc", "1/2/3"}, "Error: invalid --disc value 1/2/3\n"},
        {{"in.wav", "out.m4a", "--disctotal", "70000"}, "Error: invalid --disctotal value 70000\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Each argument is quoted so that an empty one, as in the --tracktotal case, shows in a
        // failure message.
        for (const auto& a : c.args) shown += "'" + a + "' ";
        const auto r = run_alac(c.args);
        EXPECT_EQ(r.exit_code, 2) << shown;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << shown;
            expect_help(r.out);
        } else {
            EXPECT_EQ(r.err, c.err) << shown;
            EXPECT_EQ(r.out, "") << shown;
        }
    }
}

struct Workspace {
    tq::testing::TempDir dir;
    std::string wav = dir.file("in.wav");
    std::string m4a = dir.file("out.m4a");
    // The defaults give 5000 frames of 16-bit stereo tones.
    explicit Workspace(std::size_t frames = 5000, int bits = 16, int channels = 2) {
        const auto samples = alac_test::make_signal(alac_test::SignalKind::tones, bits, channels, frames);
        tq::testing::write_file_bytes(wav, alac_test::make_input_wav(samples, bits, channels));
    }
};

TEST(Cli, StatusLinesQuietAndUpperCaseExtensions) {
    Workspace w;
    const std::string upper_in = w.dir.file("IN.WAV");
    // Renaming to IN.WAV and writing OUT.M4A shows that extensions match regardless of case,
    // unlike option names.
    ASSERT_EQ(rename(w.wav.c_str(), upper_in.c_str()), 0);
    const auto r = run_alac({upper_in, w.dir.file("OUT.M4A")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner + "\nInput:  44100 Hz, 16-bit, 2 ch\nOutput: ALAC in M4A, 4096-frame packets\n"
                               "Encoding...\nConversion complete.\n");

    // -o may come before the input, with more options after it; --fast adds the "(fast mode)"
    // suffix to the output line.
    const auto fast = run_alac({"--fast", "-o", w.dir.file("fast.m4a"), upper_in, "-A"});
    EXPECT_EQ(fast.exit_code, 0) << fast.err;
    EXPECT_NE(fast.out.find("Output: ALAC in M4A, 4096-frame packets (fast mode)\n"), std::string::npos);

    // On success, --quiet leaves both standard output and standard error empty.
    const auto quiet = run_alac({upper_in, w.dir.file("quiet.m4a"), "--quiet"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST(Cli, ExistingOutputIsRefusedUnlessOverwrite) {
    Workspace w;
    const Bytes old = {'o', 'l', 'd'};
    tq::testing::write_file_bytes(w.m4a, old);
    const auto refused = run_alac({w.wav, w.m4a});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Error: output file already exists (use --overwrite)\n");
    EXPECT_EQ(refused.out, "");
    // The refusal leaves the existing file byte for byte as it was.
    EXPECT_EQ(tq::testing::read_file_bytes(w.m4a), old);

    // A dangling link is followed: nothing exists at its target, which is
    // made; the link stays a link.
    const std::string link = w.dir.file("link.m4a");
    // The link points at a name that does not exist yet.
    ASSERT_EQ(symlink(w.dir.file("nowhere.m4a").c_str(), link.c_str()), 0);
    EXPECT_EQ(run_alac({w.wav, link, "--quiet"}).exit_code, 0);
    EXPECT_GT(tq::testing::file_size(w.dir.file("nowhere.m4a")), 1000u);
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    // With --overwrite, the three-byte file is replaced by a real M4A of over 1000 bytes.
    const auto replaced = run_alac({w.wav, w.m4a, "--overwrite", "--quiet"});
    EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
    EXPECT_GT(tq::testing::file_size(w.m4a), 1000u);
}

TEST(Cli, RunTimeFailuresExitWith1) {
    Workspace w;
    // --profile is given here to show that a failed run prints no report.
    const auto missing = run_alac({w.dir.file("missing.wav"), w.m4a, "--profile"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "Error: could not open WAV/RF64 input\n");
    EXPECT_EQ(missing.out, "");  // no profile report after a failure

    // An 8-bit PCM input is read but refused, with the container sizes named in the message.
    tq::testing::WavShape shape;
    shape.bits_per_sample = 8;
    const std::string eight = w.dir.file("eight.wav");
    tq::testing::write_file_bytes(eight, tq::testing::make_wav(shape, {1, 2, 3, 4}));
    const auto refused = run_alac({eight, w.m4a});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Error: TQ-ALAC accepts 16, 24 or 32-bit PCM containers\n");

    const std::string gif = w.dir.file("cover.gif");
    tq::testing::write_file_bytes(gif, {'G', 'I', 'F'});
    const auto art = run_alac({w.wav, w.m4a, "--artwork", gif});
    EXPECT_EQ(art.exit_code, 1);
    EXPECT_EQ(art.err, "Error: artwork must be JPEG or PNG\n");
    EXPECT_EQ(art.out, "");
    EXPECT_FALSE(tq::testing::file_exists(w.m4a));  // nothing created for any of these

    // A missing directory is reported with the system's error text after the colon.
    const auto no_dir = run_alac({w.wav, w.dir.file("no/such/dir/out.m4a")});
    EXPECT_EQ(no_dir.exit_code, 1);
    EXPECT_EQ(no_dir.err, "Error: could not create M4A output: No such file or directory\n");

    // The same file under two names (a hard link): refused before it is truncated.
    const std::string twin = w.dir.file("twin.m4a");
    // A hard link gives a different path to the same file. The refusal happens even with
    // --overwrite, and the unchanged input bytes show it was never truncated.
    ASSERT_EQ(link(w.wav.c_str(), twin.c_str()), 0);
    const Bytes input = tq::testing::read_file_bytes(w.wav);
    const auto same = run_alac({w.wav, twin, "--overwrite"});
    EXPECT_EQ(same.exit_code, 1);
    EXPECT_EQ(same.err, "Error: input and output must be different files\n");
    EXPECT_EQ(tq::testing::read_file_bytes(w.wav), input);
}

// Found after packets were written: with --overwrite the old output stays
// as it was, and the temporary file that held the packets is gone.
TEST(Cli, TruncatedInputLeavesTheOldOutput) {
    // 10000 frames of 4 bytes (16-bit stereo); cutting 4 * 3000 bytes leaves 7000 frames against a
    // header that states 10000.
    Workspace w(10000);
    Bytes wav = tq::testing::read_file_bytes(w.wav);
    wav.resize(wav.size() - 4 * 3000);  // the last block is cut short
    tq::testing::write_file_bytes(w.wav, wav);
    const Bytes old = {'o', 'l', 'd'};
    tq::testing::write_file_bytes(w.m4a, old);
    const auto r = run_alac({w.wav, w.m4a, "--quiet", "--overwrite"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: truncated WAV PCM data\n");
    EXPECT_EQ(tq::testing::read_file_bytes(w.m4a), old);
    // Only the two original names remain in the directory, so no temporary file is left.
    EXPECT_EQ(tq::testing::directory_names(w.dir.path()), (std::set<std::string>{"in.wav", "out.m4a"}));
}

// What the M4A cannot carry is refused before the output is touched: a
// sample rate past the signed 32-bit time scale, and a WAVE whose samples,
// stored raw, would pass the 32-bit mdat size (a sparse 4.3 GB RF64 of 8
// channels of 32 bits: the encoder would take minutes to find out at the end).
TEST(Cli, WhatTheContainerCannotHoldIsRefusedUpFront) {
    Workspace w;
    const Bytes old = {'o', 'l', 'd'};
    tq::testing::write_file_bytes(w.m4a, old);

    const auto samples = alac_test::make_signal(alac_test::SignalKind::tones, 16, 2, 5000);
    const std::string fast_rate = w.dir.file("rate.wav");
    // 0x80000000 is 2147483648, one past the largest signed 32-bit value.
    tq::testing::write_file_bytes(fast_rate, alac_test::make_input_wav(samples, 16, 2, 0x80000000u));
    const auto rate = run_alac({fast_rate, w.m4a, "--overwrite"});
    EXPECT_EQ(rate.exit_code, 1);
    EXPECT_EQ(rate.err, "Error: sample rate 2147483648 Hz cannot be stored in an M4A file\n");
    EXPECT_EQ(tq::testing::read_file_bytes(w.m4a), old);
    const std::string top_rate = w.dir.file("top_rate.wav");
    // 0x7FFFFFFF, the largest signed 32-bit rate, is still accepted.
    tq::testing::write_file_bytes(top_rate, alac_test::make_input_wav(samples, 16, 2, 0x7FFFFFFFu));
    const auto top = run_alac({top_rate, w.dir.file("top_rate.m4a"), "--quiet"});
    EXPECT_EQ(top.exit_code, 0) << top.err;

    // 8 x 4 bytes a frame: 134,217,728 frames are 4 GiB of samples. The
    // file holds every byte its header states (sparse: nothing is written).
    const std::uint64_t frames = std::uint64_t{1} << 27;
    tq::testing::WavShape shape;
    shape.channels = 8;
    shape.bits_per_sample = 32;
    shape.extensible = true;
    shape.channel_mask = 0xFF;
    shape.rf64 = true;
    // The eight samples make one 32-byte frame at the end of the file, preceded by the data
    // chunk's 4-byte size field.
    Bytes header = tq::testing::make_wav(shape, std::vector<std::int32_t>(8, 0));
    const std::size_t data_bytes_at = header.size() - 32 - 4;  // the data chunk's size field
    ASSERT_EQ(std::string(header.begin() + static_cast<std::ptrdiff_t>(data_bytes_at) - 4,
                          header.begin() + static_cast<std::ptrdiff_t>(data_bytes_at)),
              "data");
    // ds64 (after "RF64", size, "WAVE", "ds64", size): RIFF size, data size, sample count.
    const std::uint64_t data_size = frames * 32;
    // The 64-bit data size is written little-endian into the ds64 field at byte 28, which follows
    // the 8-byte RIFF size at byte 20.
    for (int i = 0; i < 8; ++i) header[20 + 8 + i] = static_cast<std::uint8_t>(data_size >> (8 * i));
    // Dropping the one sample frame makes the file end at the header.
    header.resize(header.size() - 32);
    const std::string big = w.dir.file("big.wav");
    tq::testing::write_file_bytes(big, header);
    // truncate then extends the file sparsely to header plus data_size bytes.
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(header.size() + data_size)), 0);
    const auto too_long = run_alac({big, w.m4a, "--overwrite"});
    EXPECT_EQ(too_long.exit_code, 1);
    EXPECT_EQ(too_long.err,
              "Error: input is too long for one M4A file: its ALAC data could exceed the 32-bit mdat limit\n");
    EXPECT_EQ(too_long.out, "");
    EXPECT_EQ(tq::testing::read_file_bytes(w.m4a), old);
}

TEST(Cli, AFullDiskIsAFailure) {
    // Writes to /dev/full fail with "No space left on device".
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    // 3000 frames is less than one 4096-frame packet; 200000 frames is about 49 packets. Either
    // error text is accepted because the test does not fix which write fails first.
    for (std::size_t frames : {3000u, 200000u}) {  // failing at the end, and while writing packets
        Workspace w(frames);
        const std::string full = w.dir.file("full.m4a");
        // As the dangling-link test shows, the output link is followed, so the writes go to the
        // device.
        ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
        const auto r = run_alac({w.wav, full, "--overwrite", "--quiet"});
        EXPECT_EQ(r.exit_code, 1) << frames;
        EXPECT_TRUE(r.err == "Error: failed while finalizing M4A metadata: No space left on device\n" ||
                    r.err == "Error: failed while writing M4A media data: No space left on device\n")
            << r.err;
    }
}

// Reads the "Calls" column of the stage rows of the profile report.
std::map<std::string, unsigned long long> profile_calls(const std::string& report) {
    std::map<std::string, unsigned long long> calls;
    std::istringstream lines(report);
    // Rows are read only after the first line starting with "Stage ", and reading stops at the
    // next empty line.
    bool in_stages = false;
    for (std::string line; std::getline(lines, line);) {
        if (starts_with(line, "Stage ")) {
            in_stages = true;
            continue;
        }
        // The empty-line test comes before line.back() below, so back() is never called on an
        // empty string.
        if (!in_stages || line.empty()) {
            if (in_stages) break;
            continue;
        }
        // The name is the first 24 columns with trailing spaces trimmed; the count is the text
        // after the last space.
        const std::string name = line.substr(0, 24);
        const std::size_t last_space = line.find_last_of(' ');
        if (line.back() == '%') continue;  // "Other Apple encode work" has no calls column
        calls[name.substr(0, name.find_last_not_of(' ') + 1)] = std::stoull(line.substr(last_space + 1));
    }
    return calls;
}

TEST(Cli, ProfileReportAlsoWhenQuiet) {
    // 4096 frames is exactly one packet, so each per-packet stage runs once.
    Workspace w(4096);  // exactly one packet
    const auto r = run_alac({w.wav, w.m4a, "--quiet", "--profile"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The report starts with a newline and is the whole of standard output, because --quiet
    // removed everything else.
    const std::string head = "\nTQ-ALAC internal profile (RDTSC cycles; profiling build instrumentation enabled)\n"
                             "Stage                            Cycles   % Encode        Calls\n";
    EXPECT_TRUE(starts_with(r.out, head)) << r.out;
    EXPECT_NE(r.out.find("\nPredictor path breakdown\nPath                             Cycles  % Predictor        Calls\n"),
              std::string::npos);
    EXPECT_TRUE(ends_with(r.out, "\nNote: stage percentages are diagnostic, not wall-clock benchmark results.\n"));

    // One compressed 16-bit stereo packet: 6 mixer calls, 16 Golomb calls, 44
    // predictor runs of which 16 to 18 are 4-tap.
    auto calls = profile_calls(r.out);
    EXPECT_EQ(calls["Apple Encode total"], 1u);
    EXPECT_EQ(calls["PCM interleave/pack"], 1u);
    EXPECT_EQ(calls["M4A packet sink"], 1u);
    EXPECT_EQ(calls["Stereo matrix (mix16)"], 6u);
    EXPECT_EQ(calls["Adaptive Golomb"], 16u);
    EXPECT_EQ(calls["Dynamic predictor"], 44u);
    EXPECT_GE(calls["Predictor: 4-tap"], 16u);
    EXPECT_LE(calls["Predictor: 4-tap"], 18u);
    // The 4-tap and 8-tap runs together account for all 44 predictor runs, so the remaining paths
    // must total 0.
    EXPECT_EQ(calls["Predictor: 4-tap"] + calls["Predictor: 8-tap"], 44u);
    EXPECT_EQ(calls["Predictor: 0-tap"] + calls["Predictor: 31/delta"] + calls["Predictor: general"], 0u);

    // Without --quiet, the report follows "Conversion complete." after a blank line.
    const auto fast = run_alac({w.wav, w.dir.file("fast.m4a"), "--profile", "--fast"});
    ASSERT_EQ(fast.exit_code, 0) << fast.err;
    EXPECT_NE(fast.out.find("Conversion complete.\n\nTQ-ALAC internal profile"), std::string::npos);
    // Parsing starts at the report, so the status lines before it are not read.
    calls = profile_calls(fast.out.substr(fast.out.find("\nTQ-ALAC internal profile")));
    EXPECT_EQ(calls["Stereo matrix (mix16)"], 1u);
    EXPECT_EQ(calls["Dynamic predictor"], 2u);
    EXPECT_EQ(calls["Predictor: 8-tap"], 2u);
    EXPECT_EQ(calls["Adaptive Golomb"], 2u);

    // Without --profile, no report is printed.
    const auto plain = run_alac({w.wav, w.dir.file("plain.m4a")});
    EXPECT_EQ(plain.out.find("internal profile"), std::string::npos);
}

}  // namespace
