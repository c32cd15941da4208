// The command line and main's road, through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dtswav/driver/command_line.h"
#include "dtswav/tests/dts_carrier_fixture.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace tq::dtswav {
namespace {

using namespace tq::testing;
using dtswav::testing::Bytes;

// The line every failure prints on standard error after the "Error: ..." line.
const std::string kTrustLine = "No output file should be trusted if conversion was interrupted.\n";
// Standard output begins with the banner, the rights line and a blank line when a run gets past
// the argument walk without quiet. The tests only check whether the output starts with it.
const std::string kBanner =
    "TQ-DTS-WAV 1.0.1.0 - Quillmoor DTS-in-WAV / DTS-CD Converter\nCopyright (C) 2026 Quillmoor. All rights "
    "reserved.\n\n";

// Each test gets a fresh scratch directory holding in.dts, the encoded test stream.
class DtsWavCommandLine : public ::testing::Test {
protected:
    void SetUp() override { write_file_bytes(dir_.file("in.dts"), dtswav::testing::encoded_dts_stream()); }

    // Runs the program with "IN" and "OUT..." words replaced by paths in the scratch directory.
    ProcessResult run(std::vector<std::string> args) {
        // The word "IN" becomes the input path. Any word beginning with "OUT" becomes a file of
        // that name in the scratch directory, so "OUT.dts", "OUT2.dts" and "OUT-missing.wav" all
        // land there. rfind(x, 0) == 0 is a prefix test.
        for (std::string& a : args) {
            if (a == "IN") a = dir_.file("in.dts");
            if (a.rfind("OUT", 0) == 0) a = dir_.file(a);
        }
        // The program path becomes argv[0].
        args.insert(args.begin(), TQ_DTSWAV_EXE);
        return run_process(args);
    }

    // Every entry of the scratch directory other than the input.
    std::vector<std::string> left_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            // The input is left out, so an empty list means the run left nothing behind.
            if (entry.path().filename() != "in.dts") names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TempDir dir_;
};

TEST_F(DtsWavCommandLine, UsageVersionAndHelp) {
    // With no arguments at all, the usage goes to standard output, standard error stays empty, and
    // the exit code is 1.
    ProcessResult r = run({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, usage_text());
    EXPECT_EQ(r.err, "");
    // Help answers at its own position: the unknown "--bogus" and "-x" after it are never
    // examined, and earlier positionals are ignored.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help", "--bogus"}, {"-h"}, {"IN", "OUT.dts", "--help", "-x"}}) {
        r = run(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, usage_text());
    }
    // --version returns before the unknown option after it is checked.
    r = run({"--version", "--bogus"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "TQ-DTS-WAV 1.0.1.0\n");
    EXPECT_TRUE(std::string(usage_text()).ends_with("raw DTS are untagged.\n"));
}

// Each failure: the exact error line, the trust line, exit 2 and no file left.
TEST_F(DtsWavCommandLine, ArgumentErrors) {
    // Argument-walk errors come before the banner. --quiet, and --eac, which implies it, suppress
    // the banner for later errors too. An empty argument is taken as the input path and fails to
    // open. An output named only "OUT" has no extension and is refused like ".mp3", and ".WAV" is
    // matched as ".wav".
    struct Case {
        std::vector<std::string> args;
        std::string error;
        bool banner;  // the banner comes before errors found after the argument walk, unless quiet
    } cases[] = {
        {{"--bogus", "--version"}, "unknown option: --bogus", false},
        {{"IN", "OUT.dts", "-"}, "unknown option: -", false},
        {{"IN", "OUT.mka", "--title"}, "--title requires a value", false},
        {{"IN", "OUT.mka", "--album-artist"}, "--album-artist requires a value", false},
        {{"--overwrite"}, "no input file specified", true},
        {{"--quiet", ""}, "unable to open input file", false},
        {{"IN"}, "no output file specified", true},
        {{"--eac", "IN"}, "--eac requires exactly one input file and one output file", false},
        {{"--eac", "IN", "OUT.dts", "OUT2.dts"}, "--eac requires exactly one input file and one output file", false},
        {{"IN", "OUT.mp3"}, "unsupported output extension; use .dts, .mka, .flac or .wav", true},
        {{"IN", "OUT"}, "unsupported output extension; use .dts, .mka, .flac or .wav", true},
        // A tag value may begin with "-": it is taken as the value, not as an option.
        {{"IN", "OUT.dts", "--artist", "-A"}, "tagging is supported for FLAC or Matroska output only", true},
        {{"IN", "OUT.wav", "--year", "2026"}, "tagging is supported for FLAC or Matroska output only", true},
        {{"IN", "OUT.WAV", "--comment", "x", "--quiet"}, "tagging is supported for FLAC or Matroska output only",
         false},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets make an empty argument visible in the trace.
        for (const std::string& a : c.args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "Error: " + c.error + "\n" + kTrustLine);
        EXPECT_EQ(r.out.rfind(kBanner, 0) == 0, c.banner) << r.out;
        // None of these failures may leave a file in the directory.
        EXPECT_EQ(left_files(), std::vector<std::string>{});
    }
}

TEST_F(DtsWavCommandLine, ExtensionIsComparedInLowerCase) {
    // ".DTS" is handled as ".dts", and --quiet leaves standard output empty. The extracted output
    // must equal the raw input stream byte for byte.
    const ProcessResult r = run({"IN", "OUT.DTS", "--quiet"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file_bytes(dir_.file("OUT.DTS")), dtswav::testing::encoded_dts_stream());
}

TEST_F(DtsWavCommandLine, ExistingOutputIsKeptWithoutOverwrite) {
    const Bytes old_bytes = {'o', 'l', 'd'};
    // For raw DTS and Matroska, an existing file stops the run and is left as it was; with
    // --overwrite the same run replaces it.
    for (const char* name : {"OUT.dts", "OUT.mka"}) {
        write_file_bytes(dir_.file(name), old_bytes);
        ProcessResult r = run({"IN", name});
        EXPECT_EQ(r.exit_code, 2) << name;
        EXPECT_EQ(r.err, "Error: output file already exists (use --overwrite)\n" + kTrustLine);
        EXPECT_EQ(read_file_bytes(dir_.file(name)), old_bytes);
        r = run({"IN", name, "--overwrite", "--quiet"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(read_file_bytes(dir_.file(name)), old_bytes);
    }
}

TEST_F(DtsWavCommandLine, EacWithAMissingInputLeavesNothing) {
    // The missing input is named through the OUT prefix, so it points into the scratch directory
    // but never exists. --eac implies quiet, so standard output stays empty.
    const ProcessResult r = run({"--eac", "OUT-missing.wav", "OUT.dts"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: unable to open input file\n" + kTrustLine);
    EXPECT_EQ(left_files(), std::vector<std::string>{});
}

// The input named as its own output, directly, through a symbolic link or a
// hard link, under --eac or --overwrite: refused before anything is opened
// for writing, the input as it was.
TEST_F(DtsWavCommandLine, InputAsItsOwnOutput) {
    const Bytes& stream = dtswav::testing::encoded_dts_stream();
    const Bytes carrier = dtswav::testing::wrap_in_wav(dtswav::testing::to_le16(stream), 8, 2352);
    const std::string self = dir_.file("self.wav");
    const std::string link = dir_.file("link.wav");
    const std::string hard = dir_.file("hard.wav");
    write_file_bytes(self, carrier);
    // The symbolic link and the hard link both name the carrier file, so each of the three outputs
    // is the input.
    std::filesystem::create_symlink(self, link);
    std::filesystem::create_hard_link(self, hard);
    for (const std::string& output : {self, link, hard}) {
        for (const char* mode : {"--eac", "--overwrite"}) {
            SCOPED_TRACE(output + " " + mode);
            // The paths are already complete, so the program is run directly rather than through
            // run().
            const ProcessResult r = run_process({TQ_DTSWAV_EXE, mode, self, output});
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.err, "Error: input and output must be different files\n" + kTrustLine);
            EXPECT_EQ(read_file_bytes(self), carrier);
            // The link itself must still be a symbolic link, not a file written over it.
            EXPECT_TRUE(std::filesystem::is_symlink(link));
        }
    }
}

// A carrier whose frames cannot be decoded, decoded onto itself: the failure
// leaves it whole.
TEST_F(DtsWavCommandLine, FailedDecodeOntoItsInputKeepsIt) {
    Bytes junk_frames = dtswav::testing::encoded_dts_stream();
    // Every byte from index 16 on is replaced by i * 7, truncated to 8 bits, so the frames cannot
    // decode.
    for (std::size_t i = 16; i < junk_frames.size(); ++i) junk_frames[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes carrier = dtswav::testing::wrap_in_wav(dtswav::testing::to_le16(junk_frames));
    const std::string self = dir_.file("self.wav");
    write_file_bytes(self, carrier);
    // Only the "Error: " prefix of the message is checked; the input's bytes and the directory's
    // contents are compared exactly.
    const ProcessResult r = run_process({TQ_DTSWAV_EXE, "--eac", self, self});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_EQ(read_file_bytes(self), carrier);
    EXPECT_EQ(left_files(), std::vector<std::string>{"self.wav"});
}

// A write that fails part-way (here: the file-size limit, with SIGXFSZ
// ignored so that the write reports EFBIG): exit 2, a file that stood at the
// output stays as it was, and a run that created nothing leaves nothing.
TEST_F(DtsWavCommandLine, FailedWritesLeaveNothingOfTheRun) {
    const Bytes old_bytes = {'o', 'l', 'd'};
    struct Case {
        const char* output;
        bool preexisting;
        const char* error;
    } cases[] = {
        {"OUT.dts", true, "error writing DTS output: File too large"},
        {"OUT.dts", false, "error writing DTS output: File too large"},
        {"OUT.mka", true, "unable to finalise Matroska output: File too large"},
        {"OUT.mka", false, "unable to finalise Matroska output: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + (c.preexisting ? " over an existing file" : ""));
        const std::string output = dir_.file(c.output);
        if (c.preexisting) write_file_bytes(output, old_bytes);
        // The shell caps the file size with ulimit -f and ignores SIGXFSZ, so an oversized write
        // fails with EFBIG instead of killing the process. exec replaces the shell with the
        // program, given as $0, and "$1" and "$2" are the input and the output.
        const ProcessResult r = run_process({"bash", "-c",
                                             "ulimit -f 4; trap '' XFSZ; exec \"$0\" --eac \"$1\" \"$2\"",
                                             TQ_DTSWAV_EXE, dir_.file("in.dts"), output});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "Error: " + std::string(c.error) + "\n" + kTrustLine);
        // A file that stood at the output keeps its bytes and is the only entry left. It is then
        // removed so that the next case starts from an empty directory.
        if (c.preexisting) {
            EXPECT_EQ(read_file_bytes(output), old_bytes);
            EXPECT_EQ(left_files(), std::vector<std::string>{c.output});
            std::filesystem::remove(output);
        } else {
            EXPECT_EQ(left_files(), std::vector<std::string>{});
        }
    }
}

TEST(OutputExtension, LowerCasedWithTheDot) {
    // The extension keeps its dot and only its letters are lowered. A dot in a directory name does
    // not count, and a name that is only ".mka" has no extension.
    EXPECT_EQ(output_extension_lower("a/b.DTS"), ".dts");
    EXPECT_EQ(output_extension_lower("a.b/c"), "");
    EXPECT_EQ(output_extension_lower("x.tar.MkA"), ".mka");
    EXPECT_EQ(output_extension_lower(".mka"), "");
}

}  // namespace
}  // namespace tq::dtswav
