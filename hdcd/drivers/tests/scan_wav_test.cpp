// --scan of WAVE input through the built program: no HDCD, quiet mode,
// the input line per layout, and the reader's refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::testing::make_wav;
using tq::testing::run_process;
using tq::testing::WavShape;

// Runs the built program on WAVE fixtures written into a temporary directory and compares exit
// code, standard output and standard error byte for byte. The banner is the text the program
// prints before the input line when not quiet.
const char* const kBanner =
    "TQ-HDCD 1.0.1.0 - Quillmoor HDCD Audio Converter\n"
    "Copyright (C) 2026 Quillmoor. All rights reserved.\n";

TEST(ScanWav, SilenceHasNoHdcd) {
    tq::testing::TempDir dir;
    WavShape shape;
    shape.sample_rate = 44100;
    const std::string path = dir.file("silence.wav");
    // 40000 silent stereo frames span three driver blocks of 16384 frames.
    tq::testing::write_file_bytes(path, make_wav(shape, std::vector<std::int32_t>(2 * 40000, 0)));

    const auto loud = run_process({TQ_HDCD_EXE, "--scan", path});
    EXPECT_EQ(loud.exit_code, 2);
    EXPECT_EQ(loud.out, std::string(kBanner) + "\nInput: 44100 Hz, PCM16, stereo WAV\n\nScanning...\n\nHDCD detected: No\n");
    // Progress truncates: 16384 of 40000 frames is 40.96% and prints 40, 32768 is 81.92% and
    // prints 81, and the last, short block gives 100.
    EXPECT_EQ(loud.err, "\rProgress:  40%\rProgress:  81%\rProgress: 100%\n");

    const auto quiet = run_process({TQ_HDCD_EXE, "--scan", path, "--quiet"});
    EXPECT_EQ(quiet.exit_code, 2);
    // Quiet mode drops the banner, progress and report, leaving only the exit code.
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST(ScanWav, NamesTheInputLayout) {
    tq::testing::TempDir dir;
    struct Case {
        const char* name;
        WavShape shape;
        std::string line;
    };
    WavShape twenty;
    twenty.sample_rate = 96000;
    twenty.bits_per_sample = 24;
    twenty.valid_bits = 20;
    twenty.extensible = true;
    WavShape rf64;
    rf64.sample_rate = 48000;
    rf64.bits_per_sample = 24;
    rf64.rf64 = true;
    // The first case differs in container and valid bits and so gets the -in-24 suffix; the second
    // names its RF64 container.
    for (const Case& c : {Case{"20-in-24", twenty, "\nInput: 96000 Hz, PCM20-in-24, stereo WAV\n"},
                          Case{"RF64 24-bit", rf64, "\nInput: 48000 Hz, PCM24, stereo RF64\n"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("in.wav");
        // 100 frames fit in one block; standard error is not compared here.
        tq::testing::write_file_bytes(path, make_wav(c.shape, std::vector<std::int32_t>(2 * 100, 3)));
        const auto result = run_process({TQ_HDCD_EXE, "--scan", path});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, std::string(kBanner) + c.line + "\nScanning...\n\nHDCD detected: No\n");
    }
}

TEST(ScanWav, RefusesUnreadableInputWithTheReadersMessage) {
    tq::testing::TempDir dir;
    WavShape mono;
    mono.channels = 1;
    WavShape wide16;
    wide16.bits_per_sample = 24;
    wide16.valid_bits = 16;
    wide16.extensible = true;
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string err;
    };
    // Each case breaks one reader check: channel count, a 16-bit depth in a 24-bit container, and
    // a header that is neither RIFF nor RF64.
    const std::vector<Case> cases = {
        {make_wav(mono, {1, 2}), "Error: Requires stereo integer PCM WAVE.\n"},
        {make_wav(wide16, {1, 2}), "Error: Supported depths: PCM16, PCM20-in-24, PCM24.\n"},
        {{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', '.', '.', '.'}, "Error: Input is not RIFF/RF64 WAVE.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const std::string path = dir.file("bad.wav");
        tq::testing::write_file_bytes(path, c.bytes);
        // Errors are printed the same with and without --quiet, and nothing reaches standard
        // output.
        for (const char* quiet : {"", "--quiet"}) {
            std::vector<std::string> argv = {TQ_HDCD_EXE, "--scan", path};
            // Only a non-empty entry is added as an argument.
            if (*quiet) argv.push_back(quiet);
            const auto result = run_process(argv);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, c.err);
        }
    }
}

}  // namespace
