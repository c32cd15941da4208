// The command line of the built program: usage, features, option errors and
// checks with their exact messages and exit codes, reports, --quiet and
// --preflight.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "ac3/testing/tq_ac3_process.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/stub_library.h"
#include "testing/temp_dir.h"

namespace tq::ac3 {
namespace {

using tq::testing::TempDir;

// The exact banner, with its trailing blank line, that begins standard output on every run without
// --quiet.
const std::string kBanner =
    "TQ-AC3 1.0.1.0 - Quillmoor AC-3 Audio Encoder\nCopyright (C) 2026 Quillmoor. All rights reserved.\n\n";
const std::string kBitrateMessage =
    "Unsupported AC-3 bitrate at 48 kHz (legal values: "
    "32,40,48,56,64,80,96,112,128,160,192,224,256,320,384,448,512,576,640 kbps)";

// std::getline drops each '\n', and a final newline adds no empty entry, so "a\nb\n" gives two
// lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test gets a fresh temporary directory holding a silent 2-channel, 2000-frame in.wav, plus
// an out.ac3 path that does not exist yet.
class Ac3CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        in_ = dir_.file("in.wav");
        out_ = dir_.file("out.ac3");
        test::write_silent_wav(in_, 2, 2000);
    }
    // Runs with {in} and {out} replaced by the fixture's paths.
    tq::testing::ProcessResult run(std::vector<std::string> args) {
        // Only whole arguments equal to a placeholder are replaced; a placeholder inside a longer
        // argument is left as it is.
        for (auto& a : args) {
            if (a == "{in}") a = in_;
            if (a == "{out}") a = out_;
        }
        return test::run_tq_ac3(args);
    }
    TempDir dir_;
    std::string in_, out_;
};

TEST_F(Ac3CommandLine, UsageCases) {
    // The sets are no arguments, a lone input, --verify without a file, --verify with two files
    // and a lone option; each prints the five-line usage on standard output with exit code 1.
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"{in}"},
                             std::vector<std::string>{"--verify"}, std::vector<std::string>{"--verify", "a", "b"},
                             std::vector<std::string>{"--bitrate"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.exit_code, 1);
        const auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 5u) << r.out;
        EXPECT_EQ(lines[0], "Usage: tq-ac3 input.wav|input.flac output.ac3 [--bitrate 448] [--dialnorm -31]");
        EXPECT_EQ(lines[4], "       tq-ac3 --verify file.ac3");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Ac3CommandLine, FeatureList) {
    // The words after --features are ignored rather than refused.
    const auto r = run({"--features", "ignored", "words"});
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 29u) << r.out;
    EXPECT_EQ(lines[0], "WAV input: enabled (RIFF + RF64)");
    EXPECT_EQ(lines[1], "FLAC input: enabled (runtime libFLAC)");
    EXPECT_EQ(lines[5], "7.1 -> 5.1 rear fold: enabled (-3.0103 dB default)");
    EXPECT_EQ(lines[28], "Streaming matrix decode: enabled (all supported WAV rates; bounded multi-pass path)");
    EXPECT_EQ(r.out.back(), '\n');
}

// A refused command line through the program: exit 2, "Error: <message>" on
// standard error, nothing on standard output, nothing created. The full
// table of refusals is checked in command_line_test.cpp.
TEST_F(Ac3CommandLine, RefusedOptions) {
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // --thx conflicts with --generate-lfe, so it counts as bass management here; the out-of-range
    // text is printed exactly as the exception carried it.
    const std::vector<Case> cases = {
        {{"--quiet", "--bitrate"}, "Unknown option: --bitrate"},
        {{"--bitrate", "450"}, kBitrateMessage},
        {{"--bitrate", "4294967744"}, "stoul argument out of range"},
        {{"--dialnorm", "0"}, "dialnorm must be -31..-1 dB"},
        {{"--thx", "--generate-lfe"}, "choose only one of --generate-lfe or --bass-management"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"{in}", "{out}"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run(args);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_EQ(r.err, "Error: " + c.message + "\n");
        EXPECT_EQ(r.out, "") << c.message;  // refused before the banner
        EXPECT_FALSE(tq::testing::file_exists(out_)) << c.message;
    }
}

TEST_F(Ac3CommandLine, PreflightReportWritesNothing) {
    // 448k converts as 448; a NaN crossover or an infinitely small surround
    // gain is harmless without the stages that use them.
    const auto r = run({"{in}", "{out}", "--preflight", "--bitrate", "448k", "--crossover", "nan",
                        "--surround-mix-gain", "-inf", "--dialnorm", "-1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, kBanner +
                         "Input:      48000 Hz, 2 ch (2.0, WAVE)\n"
                         "Mode:       2.0 PCM -> 2.0 AC-3\n"
                         "AC-3:       448 kbps CBR, dialnorm -1 dB\n"
                         "Processing: 48000 Hz, 2 ch (stereo)\n"
                         "AC-3:       448 kbps CBR, dialnorm -1 dB\n"
                         "Preflight complete; no AC-3 written.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(tq::testing::file_exists(out_));

    // The upper-case .RF64 extension is still reported as RF64.
    const std::string mono = dir_.file("mono.RF64");
    test::write_silent_wav(mono, 1, 10);
    const auto m = test::run_tq_ac3({mono, out_, "--preflight"});
    EXPECT_NE(m.out.find("Input:      48000 Hz, 1 ch (1.0, RF64)\nMode:       1.0 PCM -> 1.0 AC-3\n"), std::string::npos)
        << m.out;
    EXPECT_NE(m.out.find("Processing: 48000 Hz, 1 ch (mono)\n"), std::string::npos);
}

TEST_F(Ac3CommandLine, QuietLeavesStandardOutputEmpty) {
    // The 2000-frame input fills two AC-3 frames; at 448 kbps and 48 kHz one 1536-sample frame
    // takes 448000 × 1536 / 48000 / 8 = 1792 bytes.
    const auto ok = run({"{in}", "{out}", "--quiet"});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(ok.err, "");
    EXPECT_EQ(tq::testing::file_size(out_), 2u * 1792);
    const auto pre = run({"{in}", "{out}", "--preflight", "--quiet"});
    EXPECT_EQ(pre.exit_code, 0);
    EXPECT_EQ(pre.out, "");
    const auto bad = run({"{in}", "{out}", "--quiet", "--bitrate", "450"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "Error: " + kBitrateMessage + "\n");
    // A failure after the option checks, here a missing input, also leaves standard output empty
    // under --quiet.
    const auto late = run({dir_.file("missing.wav"), "{out}", "--quiet"});
    EXPECT_EQ(late.exit_code, 2);
    EXPECT_EQ(late.out, "");
    EXPECT_EQ(late.err, "Error: Cannot open input: " + dir_.file("missing.wav") + "\n");
}

TEST_F(Ac3CommandLine, BassLine) {
    const std::string s51 = dir_.file("s51.wav");
    test::write_silent_wav(s51, 6, 10);
    struct Case {
        std::vector<std::string> options;
        std::string line;
    };
    // The Bass line rounds to whole numbers (95.6 Hz is shown as 96 and -3.4 dB as -3), and --thx
    // both implies bass management and overrides --crossover 90 with its fixed 80 Hz.
    for (const Case& c : {Case{{"--bass-management", "--thx"}, "LR4 bass management, crossover 80 Hz (THX fixed), LFE gain 0 dB"},
                          Case{{"--bass-management", "--crossover", "95.6", "--lfe-gain", "-3.4"},
                               "LR4 bass management, crossover 96 Hz, LFE gain -3 dB"},
                          Case{{"--thx", "--crossover", "90"}, "LR4 bass management, crossover 80 Hz (THX fixed), LFE gain 0 dB"},
                          Case{{"--generate-lfe"}, "generated LFE, crossover 80 Hz, LFE gain 0 dB"}}) {
        std::vector<std::string> args = {s51, out_, "--preflight"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = test::run_tq_ac3(args);
        EXPECT_NE(r.out.find("Mode:       5.1 PCM -> 5.1 AC-3\nBass:       " + c.line +
                             "\nAC-3:       448 kbps CBR, dialnorm -31 dB\n"),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(Ac3CommandLine, WholeFileModeLines) {
    // 7.1 names its fold; the fold's own line follows the Mode and AC-3 lines.
    const std::string s71 = dir_.file("s71.wav");
    test::write_silent_wav(s71, 8, 10);
    // --no-streaming keeps the 7.1 file on the whole-file path, where the Downmix line shows the
    // default fold after the AC-3 line.
    const auto r71 = test::run_tq_ac3({s71, dir_.file("s71.ac3"), "--no-streaming"});
    EXPECT_NE(r71.out.find("Input:      48000 Hz, 8 ch (7.1, WAVE)\nMode:       7.1 PCM -> 5.1 AC-3\n"
                           "AC-3:       448 kbps CBR, dialnorm -31 dB\n"
                           "Downmix:    7.1 -> 5.1, rear fold -3.0103 dB\n"),
              std::string::npos)
        << r71.out;

    // Matrix decode refuses a generated LFE after the Input, Mode and AC-3 lines.
    const auto gen = run({"{in}", "{out}", "--matrix-decode", "--generate-lfe", "--no-streaming"});
    EXPECT_EQ(gen.exit_code, 2);
    // Standard output stops after the AC-3 line: the refusal comes before any Processing line.
    EXPECT_EQ(gen.out, kBanner +
                           "Input:      48000 Hz, 2 ch (2.0, WAVE)\n"
                           "Mode:       Matrix surround decode -> 5.1 AC-3\n"
                           "Bass:       generated LFE, crossover 80 Hz, LFE gain 0 dB\n"
                           "AC-3:       448 kbps CBR, dialnorm -31 dB\n");
    EXPECT_EQ(gen.err,
              "Error: --matrix-decode does not use --generate-lfe; use --bass-management to redirect bass into .1\n");
    const std::string mono = dir_.file("mono.wav");
    test::write_silent_wav(mono, 1, 10);
    // The mono input is refused with exit 2 and no output file is created.
    const auto mm = test::run_tq_ac3({mono, out_, "--matrix-decode"});
    EXPECT_EQ(mm.exit_code, 2);
    EXPECT_EQ(mm.err, "Error: --matrix-decode requires 2-channel stereo input\n");
    EXPECT_FALSE(tq::testing::file_exists(out_));

    // in.fla does not exist, yet the message concerns its extension, so the extension is refused
    // before any open is tried.
    const auto ext = test::run_tq_ac3({dir_.file("in.fla"), out_});
    EXPECT_EQ(ext.err, "Error: Unsupported input extension; use WAV/RF64 or FLAC\n");
}

// A stereo WAVE whose header states a rate the encoder does not take is
// refused with the supported rates before the matrix decoder sizes its rear
// delay line from that rate (4294967295 Hz would make 20 ms of delay 2 GB).
// Under a 600 MB address-space limit the refusal is the same, so nothing was
// sized from the claim first.
TEST_F(Ac3CommandLine, MatrixDecodeRefusesAnUnsupportedRateBeforeSizingFromIt) {
    // Both the huge rate and 32000 Hz are outside the supported list and get the same message.
    for (const std::uint32_t rate : {4294967295u, 32000u}) {
        SCOPED_TRACE(rate);
        const std::string claim = dir_.file("claim.wav");
        test::write_silent_wav(claim, 2, 100, rate);
        std::vector<std::vector<std::string>> runs = {
            {test::tq_ac3_exe(), claim, out_, "--matrix-decode", "--quiet"}};
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs more address space than the limit
        // bash -c takes the following words as $0, $1 and so on, and exec replaces the shell, so
        // the virtual-memory limit applies to the program itself.
        runs.push_back({"bash", "-c", "ulimit -v 600000 && exec \"$0\" \"$@\"", test::tq_ac3_exe(), claim, out_,
                        "--matrix-decode", "--quiet"});
#endif
        for (const auto& argv : runs) {
            const auto r = tq::testing::run_process(argv);
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.err, "Error: Supported input rates: 44.1/48/88.2/96/176.4/192 kHz\n");
            EXPECT_FALSE(tq::testing::file_exists(out_));
        }
    }
}

// Input and output naming one file are refused before anything is created or
// truncated, whichever name reaches the file.
TEST_F(Ac3CommandLine, SameFileIsRefused) {
    // The bytes are kept to show afterwards that no run truncated or rewrote the input.
    const auto before = tq::testing::read_file_bytes(in_);
    const std::string link = dir_.file("link.wav");
    ASSERT_EQ(::symlink(in_.c_str(), link.c_str()), 0);
    const std::string hard = dir_.file("hard.wav");
    ASSERT_EQ(::link(in_.c_str(), hard.c_str()), 0);
    // The four outputs are the same path, a symlink, a hard link sharing the input's inode, and a
    // path with "./"; all name one file, so a plain string comparison of paths would miss three of
    // them.
    for (const std::string& output : {in_, link, hard, dir_.path() + "/./in.wav"}) {
        const auto r = test::run_tq_ac3({in_, output, "--no-streaming"});
        EXPECT_EQ(r.exit_code, 2) << output;
        EXPECT_EQ(r.err, "Error: Input and output must be different files\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(tq::testing::read_file_bytes(in_), before);
}

TEST_F(Ac3CommandLine, NonSilentInputIsEncoded) {
    tq::testing::WavShape shape;
    const std::string tone = dir_.file("tone.wav");
    // Four non-zero sample values still produce one full 1792-byte AC-3 frame.
    tq::testing::write_file_bytes(tone, tq::testing::make_wav(shape, {100, -100, 200, -200}));
    const auto r = test::run_tq_ac3({tone, out_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tq::testing::file_size(out_), 1792u);
}

// A FLAC whose stored MD5 does not match its audio: the job fails with the
// reason, exit 2, before any output exists.
TEST_F(Ac3CommandLine, FlacWithAWrongMd5IsRefused) {
    TQ_REQUIRE_TOOL("flac");
    const std::string flac = dir_.file("in.flac");
    // The FLAC file is made from the silent in.wav by the external flac tool.
    ASSERT_EQ(tq::testing::encode_flac_with_tool(in_, flac).exit_code, 0);
    std::vector<std::uint8_t> bytes = tq::testing::read_file_bytes(flac);
    // One byte of the stored MD5 is changed while the audio stays intact, so only the signature
    // check can fail.
    tq::testing::flip_flac_md5_byte(bytes);
    tq::testing::write_file_bytes(flac, bytes);
    const auto r = test::run_tq_ac3({flac, out_});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Error: FLAC input does not match its MD5 signature\n");
    EXPECT_FALSE(tq::testing::file_exists(out_));
}

// A copy of the program with an unusable libFLAC.so.12 beside it: FLAC is
// unavailable, with the reason in the FLAC job's message; WAVE jobs run.
TEST_F(Ac3CommandLine, FlacSwitchedOffBesideTheProgram) {
    TQ_REQUIRE_TOOL("flac");
    const std::string flac = dir_.file("in.flac");
    ASSERT_EQ(tq::testing::encode_flac_with_tool(in_, flac).exit_code, 0);
    const auto normal = test::run_tq_ac3({flac, out_, "--preflight"});
    EXPECT_EQ(normal.exit_code, 0) << normal.err;
    EXPECT_NE(normal.out.find("Input:      48000 Hz, 2 ch (2.0, FLAC)\n"), std::string::npos);

    struct Case {
        const char* name;
        // An empty list means a zero-byte library file; the other case builds a stub exporting
        // every listed function but not FLAC__stream_decoder_finish.
        std::vector<std::string> exports;  // empty: an empty file
        std::string reason_prefix;
    };
    const std::vector<Case> cases = {
        {"empty file", {}, "libFLAC runtime library beside tq-ac3 could not be loaded: "},
        {"no finish",
         {"FLAC__stream_decoder_new", "FLAC__stream_decoder_delete", "FLAC__stream_decoder_init_file",
          "FLAC__stream_decoder_process_until_end_of_stream"},
         "libFLAC missing required export: FLAC__stream_decoder_finish"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses a fresh directory, so the program copy sees only that case's
        // libFLAC.so.12 beside it.
        TempDir bin;
        const std::string exe = bin.file("tq-ac3");
        // The program is copied byte for byte and made executable with mode 0755 before it is run
        // from its new place.
        tq::testing::write_file_bytes(exe, tq::testing::read_file_bytes(test::tq_ac3_exe()));
        ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
        if (c.exports.empty()) {
            tq::testing::write_file_bytes(bin.file("libFLAC.so.12"), {});
        } else {
            tq::testing::build_stub_shared_library(bin.file("libFLAC.so.12"), c.exports, bin.path());
        }
        const auto features = tq::testing::run_process({exe, "--features"});
        EXPECT_EQ(lines_of(features.out).at(1), "FLAC input: unavailable (place libFLAC.so.12 beside tq-ac3)");
        const auto job = tq::testing::run_process({exe, flac, out_});
        EXPECT_EQ(job.exit_code, 2);
        const std::string prefix = "Error: FLAC input requires libFLAC.so.12 at runtime: " + c.reason_prefix;
        // Only the prefix is compared, because the loader's text after the reason prefix can vary.
        EXPECT_EQ(job.err.substr(0, prefix.size()), prefix) << job.err;
        EXPECT_FALSE(tq::testing::file_exists(out_));
        // WAVE input still encodes without libFLAC; the output is then unlinked so the next case's
        // file_exists check starts clean.
        const auto wave = tq::testing::run_process({exe, in_, out_, "--quiet"});
        EXPECT_EQ(wave.exit_code, 0) << wave.err;
        EXPECT_EQ(tq::testing::file_size(out_), 2u * 1792);
        ::unlink(out_.c_str());
    }
}

}  // namespace
}  // namespace tq::ac3
