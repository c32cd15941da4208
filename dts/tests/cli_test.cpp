// tq-dts as a user meets it: informational commands, option errors with their
// exact lines and exit codes, and the order in which files are touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dts/tests/cli_harness.h"

namespace {

using tq::dts::testing::run_tq_dts;
using tq::dts::testing::small_wav;
using tq::testing::file_exists;
using tq::testing::TempDir;

// Runs --help once and returns stdout; other tests compare whole outputs against it, so any change
// to the help text flows through them.
std::string help_text() {
    const auto r = run_tq_dts({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    return r.out;
}

TEST(TqDtsCli, InformationalCommandsAndArgumentCount) {
    const std::string help = help_text();
    // rfind from position 0 can only match at the start, so this checks that the help begins with
    // the banner and usage line.
    ASSERT_EQ(help.rfind("TQ-DTS 1.0.1.0 - Quillmoor DTS Core Audio Encoder\n"
                         "Copyright (C) 2026 Quillmoor. All rights reserved.\n\nUsage:\n"
                         "  tq-dts <input.wav> <output.dts> [options]\n",
                         0),
              0u);
    // The help names the runtime FLAC library, carries no Windows file extension and keeps the
    // developer option for matrix memory hidden, though it is accepted.
    EXPECT_NE(help.find("  Requires libFLAC.so.12 beside tq-dts\n"), std::string::npos);
    EXPECT_NE(help.find("\n      --help-dev            Show developer/experimental options\n\n"), std::string::npos);
    EXPECT_EQ(help.find(".exe"), std::string::npos);
    EXPECT_EQ(help.find("--dev-matrix-memory-reference"), std::string::npos);
    // The help must end with the multichannel note and nothing after it.
    EXPECT_TRUE(help.ends_with("  3.0/4.0/5.0/5.1 use the adaptive multichannel Core path.\n"));

    const auto dev = run_tq_dts({"--help-dev"});
    EXPECT_EQ(dev.exit_code, 0);
    // --help-dev prints the whole normal help and then appends the developer section exactly as
    // given.
    EXPECT_EQ(dev.out, help +
                           "\nDeveloper options:\n"
                           "      --experimental-span24 <mode>\n"
                           "          modes: absolute, absolute-tmode, absolute-jump,\n"
                           "                 candidate, candidate-jump, log, mask\n\n"
                           "Experimental span24 modes are stereo-only.\n");

    const auto h = run_tq_dts({"-h"});
    EXPECT_EQ(h.exit_code, 0);
    // -h is the same as --help, byte for byte.
    EXPECT_EQ(h.out, help);

    const auto version = run_tq_dts({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "TQ-DTS 1.0.1.0\n");
    EXPECT_EQ(version.err, "");

    // No arguments, one argument, or a lone unknown word (option names are case-sensitive, so
    // --Version is unknown) print the help to stdout, exit 2 and write nothing to stderr.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"x.wav"}, {"--Version"}, {"-q"}}) {
        const auto r = run_tq_dts(args);
        EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(r.out, help);
        EXPECT_EQ(r.err, "");
    }
}

// A help flag anywhere among the options wins over every other check, even when the input does not
// exist.
TEST(TqDtsCli, HelpAmongOptionsEndsTheRunBeforeAnyFileIsTouched) {
    TempDir dir;
    const std::string out = dir.file("out.dts");
    const std::string help = help_text();
    // developer marks whether the output should extend past the plain help, as only --help-dev
    // does.
    const struct {
        std::vector<std::string> options;
        bool developer;
    } cases[] = {
        {{"--help"}, false},
        {{"-b", "1024", "-h"}, false},
        {{"-q", "--help"}, false},  // quiet takes effect only after the scan
        {{"--help-dev", "--bogus"}, true},
        {{"--matrix-decode", "--legacy", "--help"}, false},  // before the cross-checks
    };
    // missing.wav is never written, so an exit of 0 shows the input was not opened.
    for (const auto& c : cases) {
        std::vector<std::string> args{dir.file("missing.wav"), out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_tq_dts(args);
        EXPECT_EQ(r.exit_code, 0) << c.options.back();
        EXPECT_TRUE(r.out.starts_with(help)) << c.options.back();
        EXPECT_EQ(r.out.size() > help.size(), c.developer);
        EXPECT_EQ(r.err, "");
        // The output path must not have been created.
        EXPECT_FALSE(file_exists(out));
    }
}

// The input is a valid WAVE, so each case fails only on its options: exit 1, one "TQ-DTS: " line
// on stderr and nothing on stdout.
TEST(TqDtsCli, OptionErrorsPrintOneLineAndTouchNoFile) {
    TempDir dir;
    const std::string in = dir.file("in.wav");
    tq::testing::write_file_bytes(in, small_wav());
    const std::string out = dir.file("out.dts");
    // Scan errors come first, then the cross-checks in the order they run, each case holding just
    // enough to reach its check; the stod and stoi lines are the what() texts of those
    // conversions, and the bit rate must convert whole, so "768k" and "768 " are refused.
    const struct {
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        // The scan: values, conversions, unknown words.
        {{"-b"}, "--bitrate requires a value"},
        {{"--bitrate", "abc"}, "invalid stod argument"},
        {{"-b", ""}, "invalid stod argument"},
        {{"-b", "1e999"}, "stod argument out of range"},
        {{"-b", "768k"}, "invalid --bitrate value"},
        {{"-b", "768 "}, "invalid --bitrate value"},
        {{"-b", "0"}, "invalid --bitrate value"},
        {{"-b", "-768"}, "invalid --bitrate value"},
        {{"-b", "inf"}, "invalid --bitrate value"},
        {{"-b", "nan"}, "invalid --bitrate value"},
        {{"-b", "1411.25"}, "unsupported bitrate; use 768, 1024, 1152 or 1411"},
        {{"-b", "9999"}, "unsupported bitrate; use 768, 1024, 1152 or 1411"},
        {{"-b", "1411201"}, "unsupported bitrate; use 768, 1024, 1152 or 1411"},
        {{"-b", "1411200.5"}, "unsupported bitrate; use 768, 1024, 1152 or 1411"},
        {{"-b", "640"}, "unsupported bitrate; use 768, 1024, 1152 or 1411"},
        {{"--pcm-format"}, "--pcm-format requires a value"},
        {{"--pcm-format", "S16LE"}, "--pcm-format must be s16le, s24le, s32le or f32le"},
        {{"--pcm-format", "u8"}, "--pcm-format must be s16le, s24le, s32le or f32le"},
        {{"--sample-rate"}, "--sample-rate requires a value"},
        {{"--sample-rate", "fast"}, "invalid stoi argument"},
        {{"--sample-rate", "99999999999"}, "stoi argument out of range"},
        {{"--layout"}, "--layout requires a value"},
        {{"--layout", "7.1"}, "unsupported layout"},
        {{"--layout", "Stereo"}, "unsupported layout"},
        {{"--layout", "--raw"}, "unsupported layout"},  // a value option takes the next word whatever it is
        {{"--experimental-span24"},
         "--experimental-span24 requires absolute, absolute-tmode, absolute-jump, candidate, candidate-jump, log or "
         "mask"},
        {{"--experimental-span24", "Absolute"}, "unsupported experimental span24 mode"},
        {{"--crossover"}, "--crossover requires a value"},
        {{"--crossover", "low"}, "invalid stod argument"},
        {{"--rear-delay"}, "--rear-delay requires a value"},
        {{"--lfe-gain"}, "--lfe-gain requires a value"},
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--bogus", "--help"}, "unknown option: --bogus"},  // nothing after the first error is looked at
        {{"-b", "768k", "--bogus"}, "invalid --bitrate value"},
        {{"--Raw"}, "unknown option: --Raw"},
        {{"-q", "--bogus"}, "unknown option: --bogus"},  // --quiet never silences the error line
        // The cross-checks, in their order.
        {{"--experimental-span24", "log", "--production-candidate", "--legacy"},
         "--experimental-span24 and --production-candidate are mutually exclusive"},
        {{"--legacy", "--production-candidate"}, "--legacy and --production-candidate are mutually exclusive"},
        {{"--legacy", "--experimental-span24", "mask"}, "--legacy and --experimental-span24 are mutually exclusive"},
        {{"--bass-management"}, "--bass-management requires --matrix-decode"},
        {{"--thx"}, "--bass-management requires --matrix-decode"},
        {{"--crossover", "30"}, "--crossover requires --bass-management or --thx"},
        {{"--crossover", "90", "--matrix-decode"}, "--crossover requires --bass-management or --thx"},
        {{"--lfe-gain", "3"}, "--lfe-gain requires --bass-management"},
        {{"--lfe-gain", "nan"}, "--lfe-gain requires --bass-management"},
        {{"--matrix-decode", "--bass-management", "--crossover", "30"}, "crossover must be within 40..120 Hz"},
        {{"--matrix-decode", "--bass-management", "--crossover", "120.001"}, "crossover must be within 40..120 Hz"},
        {{"--matrix-decode", "--bass-management", "--crossover", "nan"}, "crossover must be within 40..120 Hz"},
        {{"--matrix-decode", "--thx", "--crossover", "NaN"}, "crossover must be within 40..120 Hz"},
        {{"--matrix-decode", "--bass-management", "--crossover", "-inf"}, "crossover must be within 40..120 Hz"},
        {{"--matrix-decode", "--bass-management", "--lfe-gain", "7"}, "LFE gain must be within -12..+6 dB"},
        {{"--matrix-decode", "--bass-management", "--lfe-gain", "-12.5"}, "LFE gain must be within -12..+6 dB"},
        {{"--matrix-decode", "--bass-management", "--lfe-gain", "nan"}, "LFE gain must be within -12..+6 dB"},
        {{"--rear-delay", "50"}, "--rear-delay must be within 0..40 ms"},
        {{"--rear-delay", "-0.5"}, "--rear-delay must be within 0..40 ms"},
        {{"--rear-delay", "nan"}, "--rear-delay must be within 0..40 ms"},
        {{"--matrix-decode", "--rear-delay", "inf"}, "--rear-delay must be within 0..40 ms"},
        {{"--rear-delay", "10"}, "--rear-delay is only valid with --matrix-decode"},
        {{"--matrix-decode", "--thx", "--crossover", "90"},
         "THX mode fixes crossover at 80 Hz; remove the crossover override"},
        {{"--matrix-decode", "--legacy"}, "--matrix-decode cannot be combined with stereo encoder policy options"},
        {{"--matrix-decode", "--production-candidate"},
         "--matrix-decode cannot be combined with stereo encoder policy options"},
        {{"--matrix-decode", "--experimental-span24", "candidate"},
         "--matrix-decode cannot be combined with stereo encoder policy options"},
        {{"--raw"}, "--raw requires --pcm-format, --sample-rate and --layout"},
        {{"--raw", "--pcm-format", "s16le", "--layout", "2.0"},
         "--raw requires --pcm-format, --sample-rate and --layout"},
        {{"--raw", "--pcm-format", "s16le", "--layout", "2.0", "--sample-rate", "0"},
         "--raw requires --pcm-format, --sample-rate and --layout"},
        {{"--raw", "--sample-rate", "48000", "--layout", "5.1"},
         "--raw requires --pcm-format, --sample-rate and --layout"},
        {{"--raw", "--pcm-format", "s16le", "--sample-rate", "48000"},
         "--raw requires --pcm-format, --sample-rate and --layout"},
        {{"--raw", "--pcm-format", "s16le", "--sample-rate", "96000", "--layout", "2.0"},
         "--sample-rate must be 44100 or 48000"},
        {{"--raw", "--pcm-format", "s16le", "--sample-rate", "-48000", "--layout", "2.0"},
         "--sample-rate must be 44100 or 48000"},
        {{"--sample-rate", "48000"}, "--pcm-format, --sample-rate and --layout require --raw"},
        {{"--pcm-format", "s24le"}, "--pcm-format, --sample-rate and --layout require --raw"},
        {{"--layout", "5.1"}, "--pcm-format, --sample-rate and --layout require --raw"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{in, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string shown;
        // Brackets around each option make empty strings visible in failure output.
        for (const auto& o : c.options) shown += " [" + o + "]";
        const auto r = run_tq_dts(args);
        EXPECT_EQ(r.exit_code, 1) << shown;
        EXPECT_EQ(r.err, std::string("TQ-DTS: ") + c.message + "\n") << shown;
        EXPECT_EQ(r.out, "") << shown;
        // No case may create the output file.
        EXPECT_FALSE(file_exists(out)) << shown;
    }
}

// Requests that pass every check exit 0 with nothing on stderr and write the output, which is
// removed after each case so the next one starts fresh.
TEST(TqDtsCli, ValidRequestsPassEveryCheck) {
    TempDir dir;
    const std::string stereo = dir.file("stereo.wav");
    tq::testing::write_file_bytes(stereo, small_wav());
    const std::string surround = dir.file("surround.wav");
    tq::testing::write_file_bytes(surround, small_wav(6, 0x60F));
    const std::string raw = dir.file("in.pcm");
    // 1800 zero bytes are 100 whole frames of six channels at three bytes each, matching the s24le
    // 5.1 raw case.
    tq::testing::write_file_bytes(raw, std::vector<std::uint8_t>(6 * 3 * 100));
    // "48000xyz" passes because stoi reads the leading digits and stops, "-b 1024000" is the bit
    // rate in bits per second, and an LFE gain of 0 passes without bass management.
    const struct {
        std::string input;
        std::vector<std::string> options;
    } cases[] = {
        {stereo, {}},
        {stereo, {"-b", "1411", "--legacy", "-q"}},
        {stereo, {"--production-candidate", "--bitrate", "1152"}},
        {stereo, {"--experimental-span24", "absolute-tmode"}},
        {stereo, {"--matrix-decode", "--thx", "--crossover", "80", "--rear-delay", "0", "--lfe-gain", "-12"}},
        {stereo, {"--matrix-decode", "--bass-management", "--crossover", "40", "--lfe-gain", "6"}},
        {stereo, {"--matrix-decode", "--dev-matrix-memory-reference"}},
        {stereo, {"--dev-matrix-memory-reference"}},  // without --matrix-decode it changes nothing
        {stereo, {"--lfe-gain", "0"}},                // the default value counts as not given
        {surround, {"-b", "1024000"}},
        {raw, {"--raw", "--pcm-format", "s24le", "--sample-rate", "48000xyz", "--layout", "5.1"}},
    };
    for (const auto& c : cases) {
        const std::string out = dir.file("out.dts");
        std::vector<std::string> args{c.input, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_tq_dts(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(file_exists(out));
        ::unlink(out.c_str());
    }
}

// The input is opened and checked before anything is made at the output:
// a failure there leaves the folder as it was.
TEST(TqDtsCli, InputIsCheckedBeforeTheOutputIsMade) {
    TempDir dir;
    const std::string out = dir.file("out.dts");
    // A lone "--help" before an output path is an input path.
    auto r = run_tq_dts({"--help", out});
    // The input is opened first and fails, so nothing else happens.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "TQ-DTS: cannot open input: --help\n");
    // The folder must stay empty: no output was created.
    EXPECT_TRUE(tq::testing::directory_names(dir.path()).empty());

    // FLAC input cannot be raw, whatever the letter case of its extension.
    r = run_tq_dts({dir.file("song.FLAC"), out, "--raw", "--pcm-format", "s16le", "--sample-rate", "44100", "--layout",
                    "2.0"});
    // song.FLAC does not exist, yet the raw check fires, so the FLAC test on the extension comes
    // before the input is opened and ignores letter case.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "TQ-DTS: --raw cannot be used with FLAC input\n");
    EXPECT_TRUE(tq::testing::directory_names(dir.path()).empty());

    // An output that cannot be created.
    tq::testing::write_file_bytes(dir.file("in.wav"), small_wav());
    // The parent directories do not exist, so creating the output fails with the system error text
    // after the path.
    const std::string nowhere = dir.file("no/such/dir/out.dts");
    r = run_tq_dts({dir.file("in.wav"), nowhere});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "TQ-DTS: cannot create output DTS: " + nowhere + ": No such file or directory\n");
}

// Input without one whole sample frame, on every PCM road (WAVE stereo, 5.1
// and the matrix bed, raw PCM): refused before the output is created or an
// existing one touched. (Raw PCM of a partial frame is refused by the probe.)
TEST(TqDtsCli, InputWithoutSamplesIsRefusedBeforeTheOutput) {
    TempDir dir;
    const std::string out = dir.file("out.dts");
    // Builds a WAVE with no samples, appends `bytes` bytes of 0x11, then patches the data chunk
    // size and the RIFF size (file length minus 8) as little-endian values.
    auto wav_with_data_bytes = [](std::uint16_t channels, std::uint32_t mask, std::size_t bytes) {
        std::vector<std::uint8_t> wav = small_wav(channels, mask, 0);
        for (std::size_t i = 0; i < bytes; ++i) wav.push_back(0x11);
        // The data chunk is last, so its size field sits four bytes before the appended payload.
        const std::size_t data_size_at = wav.size() - bytes - 4;
        const std::size_t riff_size = wav.size() - 8;
        for (int b = 0; b < 4; ++b) {
            wav[data_size_at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bytes >> (8 * b));
            wav[4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(riff_size >> (8 * b));
        }
        return wav;
    };
    // s24le stereo makes six bytes a frame, so five bytes are not a whole frame.
    const std::vector<std::string> raw = {"--raw", "--pcm-format", "s24le", "--sample-rate", "48000", "--layout", "2.0"};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> input;
        std::vector<std::string> options;
        // Most cases expect this line; the partial raw case replaces it with the probe's own
        // message.
        std::string message = "TQ-DTS: input holds no audio samples\n";
    } cases[] = {
        {"stereo WAVE, no data", wav_with_data_bytes(2, 0, 0), {}},
        {"stereo WAVE, 3 of 4 bytes", wav_with_data_bytes(2, 0, 3), {}},
        {"5.1 WAVE, no data", wav_with_data_bytes(6, 0x3F, 0), {}},
        {"5.1 WAVE, 11 of 12 bytes", wav_with_data_bytes(6, 0x3F, 11), {}},
        {"matrix bed, no data", wav_with_data_bytes(2, 0, 0), {"--matrix-decode"}},
        {"raw PCM, empty", {}, raw},
        {"raw PCM, 5 of 6 bytes", {1, 2, 3, 4, 5}, raw,
         "TQ-DTS: raw PCM byte count is not whole interleaved frames\n"},
    };
    for (const Case& c : cases) {
        // Each case runs twice: with no output, and with an existing output holding "old", which
        // must be left byte for byte.
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", existing output" : ""));
            // The raw cases also use in.wav; with --raw the name does not change how the bytes are
            // read.
            tq::testing::write_file_bytes(dir.file("in.wav"), c.input);
            if (existing) tq::testing::write_file_bytes(out, {'o', 'l', 'd'});
            std::vector<std::string> args = {dir.file("in.wav"), out};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const auto r = run_tq_dts(args);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.message);
            if (existing) {
                EXPECT_EQ(tq::testing::read_file_bytes(out), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
                ::unlink(out.c_str());
            } else {
                EXPECT_FALSE(file_exists(out));
            }
        }
    }
}

// The same file reached by the same path, a path through "/./", a symlink or a hard link is
// refused, so the test is on the file itself rather than the text of the paths, and the input's
// bytes are left unchanged.
TEST(TqDtsCli, InputAndOutputNamingOneFileAreRefusedUntouched) {
    TempDir dir;
    const std::string in = dir.file("in.wav");
    const auto bytes = small_wav();
    tq::testing::write_file_bytes(in, bytes);
    ASSERT_EQ(::symlink(in.c_str(), dir.file("link.dts").c_str()), 0);
    ASSERT_EQ(::link(in.c_str(), dir.file("hard.dts").c_str()), 0);
    for (const std::string& out : {in, dir.path() + "/./in.wav", dir.file("link.dts"), dir.file("hard.dts")}) {
        const auto r = run_tq_dts({in, out, "-b", "1024"});
        EXPECT_EQ(r.exit_code, 1) << out;
        EXPECT_EQ(r.err, "TQ-DTS: input and output must be different files\n") << out;
        EXPECT_EQ(tq::testing::read_file_bytes(in), bytes) << out;
    }
    // Option errors still come first.
    const auto r = run_tq_dts({in, in, "--bogus"});
    // With the input also named as the output, the unknown option is still the error reported.
    EXPECT_EQ(r.err, "TQ-DTS: unknown option: --bogus\n");
}

}  // namespace
