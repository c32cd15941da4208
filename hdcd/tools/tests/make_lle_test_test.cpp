// --make-lle-test: the file's exact size and bytes on every processor, its
// scan report (also as RF64 and as a 24-bit carrier), the gain sequence a
// decode follows, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "hdcd/core/hdcd_decoder.h"
#include "hdcd/wav/wav_reader.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::testing::run_process;

// Lines the generator prints after the path on success.
const char* const kCreatedTail =
    "Duration: 10.0 s\n"
    "Packet type: B\n"
    "Peak Extend: Off\n"
    "Target sequence: 0.0 dB -> -4.0 dB -> -2.0 dB -> 0.0 dB\n"
    "Packet interval: 1000 samples\n"
    "\n"
    "Next: scan this file with TQ-HDCD and FFmpeg, then compare their decoded PCM.\n";

// Expected --scan report: 441 packets per channel, one per 1000-frame cycle from frame 256, with
// -4 dB as the deepest target.
const char* const kReport =
    "\nScanning...\n"
    "\n"
    "HDCD detected: Yes\n"
    "Packet type: B\n"
    "Valid packets: 882\n"
    "  Left:  441\n"
    "  Right: 441\n"
    "Packet errors: 0\n"
    "Peak Extend: Never\n"
    "Peak Extend packets: 0\n"
    "Transient Filter: Not detected\n"
    "Maximum target gain adjustment: -4.0 dB\n"
    "Code-detect timer expirations: 0\n"
    "Stereo gain mismatch samples: 0\n"
    "HDCD processing: Active\n";

// The banner --scan prints before its input line.
const char* const kBanner =
    "TQ-HDCD 1.0.1.0 - Quillmoor HDCD Audio Converter\n"
    "Copyright (C) 2026 Quillmoor. All rights reserved.\n";

// Reads the generated file back as 441000 interleaved stereo frames and expects exactly that many.
std::vector<std::int32_t> read_samples(const std::string& path) {
    tq::hdcd::WavReader reader;
    char err[256] = "";
    EXPECT_EQ(tq::hdcd::wav_reader_open(&reader, path.c_str(), err, sizeof err), 1) << err;
    std::vector<std::int32_t> all(2 * 441000);
    EXPECT_EQ(tq::hdcd::wav_reader_read_frames(&reader, all.data(), 441000), 441000);
    tq::hdcd::wav_reader_close(&reader);
    return all;
}

// Suite-level fixture: the file is generated once in SetUpTestSuite and shared by every test. The
// TempDir lives on the heap so it lasts until TearDownTestSuite deletes it.
class MakeLleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new tq::testing::TempDir;
        path_ = dir_->file("lle.wav");
        made_ = run_process({TQ_HDCD_EXE, "--make-lle-test", path_});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static tq::testing::TempDir* dir_;
    static std::string path_;
    static tq::testing::ProcessResult made_;
};

tq::testing::TempDir* MakeLleTest::dir_ = nullptr;
std::string MakeLleTest::path_;
tq::testing::ProcessResult MakeLleTest::made_;

TEST_F(MakeLleTest, WritesTheSameFileOnEveryProcessor) {
    ASSERT_EQ(made_.exit_code, 0) << made_.err;
    EXPECT_EQ(made_.out, "Synthetic HDCD LLE test created: " + path_ + "\n" + kCreatedTail);
    EXPECT_EQ(made_.err, "");
    // 44 header bytes plus 441000 frames of 4 bytes.
    EXPECT_EQ(tq::testing::file_size(path_), 1764044u);

    const std::string plain = dir_->file("plain.wav");
    tq::testing::ProcessOptions options;
    // A second run with AVX2 and FMA capabilities hidden from glibc must produce byte-identical
    // output.
    options.env.push_back({"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"});
    ASSERT_EQ(run_process({TQ_HDCD_EXE, "--make-lle-test", plain}, options).exit_code, 0);
    EXPECT_TRUE(tq::testing::read_file_bytes(plain) == tq::testing::read_file_bytes(path_));

    if (tq::testing::have_tool("ffprobe")) {
        EXPECT_EQ(tq::testing::ffprobe_value(path_, "stream=codec_name,sample_rate,channels"),
                  "pcm_s16le\n44100\n2");
        EXPECT_EQ(tq::testing::ffprobe_value(path_, "stream=duration_ts"), "441000");
    }

    // The carrier tone: 997 Hz at the stated levels, LSBs aside.
    const auto samples = read_samples(path_);
    // At frame 11 the phase is about 1.5625 rad, near the tone's peak, so the expected value is
    // about 11999.6.
    EXPECT_NEAR(samples[2 * 11], 12000.0 * std::sin(11 * 6264.335751258048 / 44100), 2.0);  // truncation, then the LSB replaced
    EXPECT_NEAR(samples[2 * 11 + 1], 10500.0 * std::sin(11 * 6264.335751258048 / 44100 + 0.31), 2.0);  // truncation, then the LSB replaced
}

TEST_F(MakeLleTest, ScansAsTypeBWithFourDecibelsAlsoAsRf64AndIn24Bits) {
    ASSERT_EQ(made_.exit_code, 0);
    const auto scan = run_process({TQ_HDCD_EXE, "--scan", path_});
    EXPECT_EQ(scan.exit_code, 0) << scan.err;
    EXPECT_EQ(scan.out, std::string(kBanner) + "\nInput: 44100 Hz, PCM16, stereo WAV\n" + kReport);
    // stderr ends with the 15-character final progress line.
    EXPECT_EQ(scan.err.substr(scan.err.size() - 15), "Progress: 100%\n");
    const auto quiet = run_process({TQ_HDCD_EXE, "--scan", path_, "--quiet"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    // The same samples as RF64, and shifted into a 24-bit container (the
    // HDCD LSB in bit 8, noise below it).
    const auto samples = read_samples(path_);
    tq::testing::WavShape rf64;
    rf64.sample_rate = 44100;
    rf64.rf64 = true;
    const std::string rf64_path = dir_->file("lle_rf64.wav");
    tq::testing::write_file_bytes(rf64_path, tq::testing::make_wav(rf64, samples));

    tq::testing::WavShape wide;
    wide.sample_rate = 44100;
    wide.bits_per_sample = 24;
    std::vector<std::int32_t> carrier(samples.size());
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A 32-bit linear congruential generator with a fixed seed gives the same carrier on every
        // run.
        noise = noise * 1664525u + 1013904223u;
        // noise >> 24 is 0 to 255, so it fills only the low byte and never carries into the
        // shifted sample.
        carrier[i] = samples[i] * 256 + static_cast<std::int32_t>(noise >> 24);
    }
    const std::string wide_path = dir_->file("lle_24.wav");
    tq::testing::write_file_bytes(wide_path, tq::testing::make_wav(wide, carrier));

    struct Case {
        std::string path, input_line;
    };
    // Both variants must give the same report as the original, differing only in the input line.
    for (const Case& c : {Case{rf64_path, "\nInput: 44100 Hz, PCM16, stereo RF64\n"},
                          Case{wide_path, "\nInput: 44100 Hz, PCM24, stereo WAV\n"}}) {
        SCOPED_TRACE(c.path);
        const auto result = run_process({TQ_HDCD_EXE, "--scan", c.path});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, std::string(kBanner) + c.input_line + kReport);
    }
}

TEST_F(MakeLleTest, DecodeFollowsTheGainSequence) {
    ASSERT_EQ(made_.exit_code, 0);
    auto samples = read_samples(path_);
    tq::hdcd::HdcdDecoder decoder;
    tq::hdcd::hdcd_decoder_init(&decoder, 44100);
    // Attenuation in gain steps (256 per dB) at chosen moments.
    const struct {
        int frame;
        int gain;
    } checkpoints[] = {{44100, 0}, {44255 + 48, 1}, {44100 + 1304 + 1024, 1024}, {3 * 44100, 1024},
                       {4 * 44100 + 1000, 512}, {5 * 44100, 512}, {6 * 44100 + 1000, 0}, {440999, 0}};
    int done = 0;
    for (const auto& point : checkpoints) {
        // Decodes only the frames up to and including each checkpoint, continuing from where the
        // previous call stopped; the first call covers frames 0 to 44100, 44101 frames.
        tq::hdcd::hdcd_decode_block(&decoder, samples.data() + 2 * done, point.frame + 1 - done);
        done = point.frame + 1;
        EXPECT_EQ(decoder.gain_left, point.gain) << "frame " << point.frame;
        EXPECT_EQ(decoder.gain_right, point.gain) << "frame " << point.frame;
    }
    // Both counters must stay at zero over all 441000 frames.
    EXPECT_EQ(decoder.gain_mismatch_frames, 0u);
    EXPECT_EQ(decoder.peak_extended_samples, 0u);
}

TEST(MakeLleTestFailures, ReportsAndCleansUp) {
    tq::testing::TempDir dir;
    const auto unwritable = run_process({TQ_HDCD_EXE, "--make-lle-test", dir.file("no/such/dir/t.wav")});
    EXPECT_EQ(unwritable.exit_code, 1);
    // The open fails inside the missing directory, so the message carries strerror's text and no
    // write is attempted.
    EXPECT_EQ(unwritable.err, "Error: Unable to create output file: No such file or directory.\n");
    EXPECT_EQ(unwritable.out, "");

    // A full disk: the write fails, and the device given as output stays.
    const auto full = run_process({TQ_HDCD_EXE, "--make-lle-test", "/dev/full"});
    // Here the open succeeds, and the failure comes from a block write, not from creating the
    // file.
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err, "Error writing synthetic test WAV.\n");
    EXPECT_EQ(full.out, "");
    EXPECT_TRUE(tq::testing::file_exists("/dev/full"));
}

}  // namespace
