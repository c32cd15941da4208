// tq-dts on FLAC input, end to end: flac-made copies of WAVE fixtures encode
// to the very bytes of the WAVE runs (stereo and 3.0 to 5.1, 16 and 24 bits)
// with a report that names the FLAC source; the streams libFLAC or the
// reader refuse; and the library found beside the program, through a copy of
// tq-dts with an empty or stub libFLAC.so.12 beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dts/tests/cli_harness.h"
#include "dts/tests/multichannel_fixtures.h"
#include "dts/flac/flac_reader.h"
#include "platform/memory_budget.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/stub_library.h"
#include "testing/temp_dir.h"

namespace {

using namespace tq::dts::testing;
using tq::testing::read_file_bytes;
using tq::testing::TempDir;
using tq::testing::write_file_bytes;
using Bytes = std::vector<std::uint8_t>;

struct Fixture {
    std::uint16_t channels;
    std::uint32_t mask;  // 0: plain stereo WAVE
    std::uint16_t bits;
    std::uint32_t rate;
};

// Writes `name`.wav and its flac-made copy `name`.flac; returns the base path.
std::string make_wav_and_flac(const TempDir& dir, const std::string& name, const Fixture& f, std::size_t samples,
                              std::uint64_t seed) {
    tq::testing::WavShape shape;
    shape.sample_rate = f.rate;
    shape.channels = f.channels;
    shape.bits_per_sample = f.bits;
    shape.extensible = f.mask != 0;
    shape.channel_mask = f.mask;
    const std::string base = dir.file(name);
    write_file_bytes(base + ".wav", tq::testing::make_wav_from_doubles(
                                        shape, tq::testing::interleave(noise_channels(f.channels, samples, seed))));
    const auto r = tq::testing::encode_flac_with_tool(base + ".wav", base + ".flac");
    if (r.exit_code != 0) ADD_FAILURE() << "flac failed: " << r.err;
    return base;
}

std::string line_starting(const std::string& text, const std::string& prefix) {
    const auto at = text.find(prefix);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) + 1 - at);
}

std::string without(std::string text, const std::string& line) {
    const auto at = line.empty() ? std::string::npos : text.find(line);
    if (at != std::string::npos) text.erase(at, line.size());
    return text;
}

// The FLAC run writes the WAVE run's bytes; its report is the WAVE run's with
// the FLAC Input line (and, from 3.0 up, without the zero-padding line, which
// the in-memory multichannel driver does not print).
TEST(FlacInput, EncodesLikeTheWaveItWasMadeFrom) {
    TQ_REQUIRE_TOOL("flac");
    struct Case {
        Fixture fixture;
        const char* flac_input_line;
    };
    const Case cases[] = {
        {{2, 0, 16, 48000}, "Input: 48000 Hz, stereo, 12000 samples (FLAC)\n"},
        {{2, 0, 24, 44100}, "Input: 44100 Hz, stereo, 12000 samples (FLAC)\n"},
        {{3, 0x7, 24, 48000}, "Input: 48000 Hz, 3.0, 12000 samples/channel (FLAC)\n"},
        {{4, 0x33, 16, 44100}, "Input: 44100 Hz, 4.0, 12000 samples/channel (FLAC)\n"},
        {{5, 0x607, 24, 48000}, "Input: 48000 Hz, 5.0, 12000 samples/channel (FLAC)\n"},
        {{6, 0x3F, 24, 48000}, "Input: 48000 Hz, 5.1, 12000 samples/channel (FLAC)\n"},
        {{6, 0x60F, 16, 44100}, "Input: 44100 Hz, 5.1, 12000 samples/channel (FLAC)\n"},
    };
    TempDir dir;
    std::uint64_t seed = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flac_input_line);
        const std::string base = make_wav_and_flac(dir, "in" + std::to_string(seed), c.fixture, 12000, seed);
        ++seed;
        const auto wave = run_tq_dts({base + ".wav", dir.file("wave.dts"), "-b", "1024"});
        ASSERT_EQ(wave.exit_code, 0) << wave.err;
        const auto flac = run_tq_dts({base + ".flac", dir.file("flac.dts"), "-b", "1024"});
        ASSERT_EQ(flac.exit_code, 0) << flac.err;
        EXPECT_EQ(flac.err, "");
        const Bytes expected = read_file_bytes(dir.file("wave.dts"));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(read_file_bytes(dir.file("flac.dts")), expected);

        const std::string wave_input = line_starting(wave.out, "Input: ");
        ASSERT_FALSE(wave_input.empty()) << wave.out;
        std::string expected_report = wave.out;
        if (c.fixture.channels > 2)
            expected_report = without(wave.out, line_starting(wave.out, "Final frame zero-padded by "));
        expected_report.replace(expected_report.find(wave_input), wave_input.size(), c.flac_input_line);
        EXPECT_EQ(flac.out, expected_report);
    }
}

// Stereo FLAC with --matrix-decode takes the in-memory matrix bed; while the
// bed stays within full scale it is the streamed WAVE run's stream.
TEST(FlacInput, StereoFlacMatrixBedMatchesTheStreamedWave) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    const std::string base = make_wav_and_flac(dir, "in", {2, 0, 24, 48000}, 6000, 12);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--matrix-decode"}, {"--matrix-decode", "--thx", "--rear-delay", "5"}}) {
        SCOPED_TRACE(options.back());
        std::vector<std::string> wave{base + ".wav", dir.file("wave.dts")};
        wave.insert(wave.end(), options.begin(), options.end());
        std::vector<std::string> flac{base + ".flac", dir.file("flac.dts")};
        flac.insert(flac.end(), options.begin(), options.end());
        const auto a = run_tq_dts(wave);
        const auto b = run_tq_dts(flac);
        ASSERT_EQ(a.exit_code, 0) << a.err;
        ASSERT_EQ(b.exit_code, 0) << b.err;
        const Bytes expected = read_file_bytes(dir.file("wave.dts"));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(read_file_bytes(dir.file("flac.dts")), expected);
        EXPECT_TRUE(b.out.starts_with("Matrix:     stereo -> L/C/R/S discrete bed; LFE ")) << b.out;
        EXPECT_NE(b.out.find(" samples/channel (FLAC)\n"), std::string::npos) << b.out;
    }
}

// The in-memory multichannel path does not look at the stereo policy options.
TEST(FlacInput, MultichannelFlacTakesStereoPolicyOptions) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    const std::string base = make_wav_and_flac(dir, "in", {6, 0x3F, 16, 48000}, 3000, 7);
    ASSERT_EQ(run_tq_dts({base + ".flac", dir.file("plain.dts"), "-q"}).exit_code, 0);
    for (const std::vector<std::string>& option : {std::vector<std::string>{"--production-candidate"},
                                                   {"--legacy"},
                                                   {"--experimental-span24", "mask"}}) {
        SCOPED_TRACE(option[0]);
        std::vector<std::string> args{base + ".flac", dir.file("policy.dts"), "-q"};
        args.insert(args.end(), option.begin(), option.end());
        const auto r = run_tq_dts(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file_bytes(dir.file("policy.dts")), read_file_bytes(dir.file("plain.dts")));
    }
}

TEST(FlacInput, MatrixDecodeOfMultichannelFlacIsRefused) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    const std::string base = make_wav_and_flac(dir, "in", {6, 0x3F, 16, 48000}, 2000, 8);
    const auto r = run_tq_dts({base + ".flac", dir.file("out.dts"), "--matrix-decode"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "TQ-DTS: --matrix-decode requires 2-channel stereo input\n");
    EXPECT_EQ(tq::testing::file_size(dir.file("out.dts")), 0u);
}

// Streams outside what the Core path codes, damaged and empty files: one line
// on standard error, exit code 1, no output.
TEST(FlacInput, RefusedStreamsEndTheRunWithTheirMessage) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        const char* message;
    };
    std::vector<Case> cases;
    const Fixture refused[] = {{1, 0x4, 16, 48000}, {2, 0, 16, 96000}, {7, 0x70F, 16, 48000}};
    const char* names[] = {"mono", "96 kHz", "7 channels"};
    for (int i = 0; i < 3; ++i) {
        const std::string base = make_wav_and_flac(dir, "refused" + std::to_string(i), refused[i], 2000, 30);
        cases.push_back({names[i], base + ".flac", "libFLAC decode failed"});
    }
    const std::string good = make_wav_and_flac(dir, "good", {6, 0x3F, 16, 48000}, 9000, 31) + ".flac";
    const Bytes bytes = read_file_bytes(good);
    const std::size_t audio = tq::testing::flac_audio_offset(bytes);
    Bytes corrupted = bytes;
    for (std::size_t i = 0; i < 4; ++i) corrupted[audio + (bytes.size() - audio) / 2 + i] ^= 0xA5;
    write_file_bytes(dir.file("corrupted.flac"), corrupted);
    cases.push_back({"corrupted", dir.file("corrupted.flac"), "libFLAC decode failed"});
    write_file_bytes(dir.file("empty.flac"), Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(audio)));
    cases.push_back({"no audio frames", dir.file("empty.flac"), "FLAC contained no audio frames"});
    cases.push_back({"missing", dir.file("missing.flac"), "libFLAC could not open input"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run_tq_dts({c.path, dir.file("out.dts")});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string("TQ-DTS: ") + c.message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(tq::testing::file_exists(dir.file("out.dts")));
    }
}

// A 36 KB file whose STREAMINFO claims 2^26 sample frames (1 GiB decoded)
// fails on its real length. Under a 600 MB address-space limit this shows that
// the buffers are sized from what the file can hold, not from the claim.
TEST(FlacInput, ClaimedLengthBeyondTheFileReservesOnlyWhatTheFileHolds) {
    TQ_REQUIRE_TOOL("flac");
    constexpr std::uint64_t kClaim = std::uint64_t{1} << 26;
    if (tq::platform::decoded_audio_memory_budget() < 2 * kClaim * 2 * sizeof(double)) {
        GTEST_SKIP() << "less than 2 GiB of memory for decoded audio: the claim would be refused as too big";
    }
    TempDir dir;
    Bytes bytes = read_file_bytes(make_wav_and_flac(dir, "claim", {2, 0, 16, 48000}, 9000, 33) + ".flac");
    tq::testing::set_flac_total_samples(bytes, kClaim);
    write_file_bytes(dir.file("claim.flac"), bytes);
    const std::string expected = std::string("TQ-DTS: ") + tq::dts::kFlacEndsEarlyMessage + "\n";

    const auto plain = run_tq_dts({dir.file("claim.flac"), dir.file("out.dts")});
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(plain.err, expected);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs more address space than the limit
    const auto limited = tq::testing::run_process(
        {"bash", "-c", "ulimit -v 600000 && exec \"$0\" \"$@\"", TQ_DTS_EXE, dir.file("claim.flac"),
         dir.file("out2.dts")});
    EXPECT_EQ(limited.exit_code, 1);
    EXPECT_EQ(limited.err, expected);
#endif
}

// The CLI end of the STREAMINFO checks: a stream cut at a frame boundary and
// one whose MD5 differs fail with exit 1 and leave no output.
TEST(FlacInput, CutAndAlteredStreamsFail) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    const Bytes whole = read_file_bytes(make_wav_and_flac(dir, "whole", {6, 0x3F, 16, 48000}, 9000, 34) + ".flac");
    const Bytes shorter = read_file_bytes(make_wav_and_flac(dir, "shorter", {6, 0x3F, 16, 48000}, 4096, 34) + ".flac");
    write_file_bytes(dir.file("cut.flac"), tq::testing::flac_cut_at_frame(whole, shorter));
    Bytes bad_md5 = whole;
    tq::testing::flip_flac_md5_byte(bad_md5);
    write_file_bytes(dir.file("bad_md5.flac"), bad_md5);
    for (const auto& [name, message] : {std::pair{"cut.flac", tq::dts::kFlacEndsEarlyMessage},
                                        std::pair{"bad_md5.flac", tq::dts::kFlacMd5MismatchMessage}}) {
        SCOPED_TRACE(name);
        const auto r = run_tq_dts({dir.file(name), dir.file("out.dts")});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string("TQ-DTS: ") + message + "\n");
        EXPECT_FALSE(tq::testing::file_exists(dir.file("out.dts")));
    }
}

// A copy of tq-dts with a libFLAC.so.12 beside it uses that file or nothing:
// an empty file makes FLAC unavailable, a library without one of the ten
// functions names it; WAVE input never loads the library.
TEST(FlacInput, LibraryBesideTheProgramDecides) {
    TQ_REQUIRE_TOOL("flac");
    TQ_REQUIRE_TOOL("cc");
    TempDir fixtures;
    const std::string base = make_wav_and_flac(fixtures, "in", {6, 0x60F, 16, 48000}, 2000, 50);
    ASSERT_EQ(run_tq_dts({base + ".wav", fixtures.file("reference.dts"), "-q"}).exit_code, 0);
    const Bytes reference = read_file_bytes(fixtures.file("reference.dts"));

    const std::vector<std::string> functions = {
        "FLAC__stream_decoder_new",          "FLAC__stream_decoder_delete",
        "FLAC__stream_decoder_set_md5_checking", "FLAC__stream_decoder_init_file",
        "FLAC__stream_decoder_process_until_end_of_stream", "FLAC__stream_decoder_finish",
        "FLAC__stream_decoder_get_channels", "FLAC__stream_decoder_get_bits_per_sample",
        "FLAC__stream_decoder_get_sample_rate", "FLAC__stream_decoder_get_blocksize"};
    struct Case {
        const char* omitted;  // null: an empty file
        std::string message;
    };
    const Case cases[] = {
        {nullptr, "FLAC input requires libFLAC.so.12 beside tq-dts"},
        {"FLAC__stream_decoder_get_blocksize", "libFLAC.so.12 missing symbol: FLAC__stream_decoder_get_blocksize"},
        {"FLAC__stream_decoder_init_file", "libFLAC.so.12 missing symbol: FLAC__stream_decoder_init_file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        const std::string program = dir.file("tq-dts");
        std::filesystem::copy_file(TQ_DTS_EXE, program);
        const std::string library = dir.file("libFLAC.so.12");
        if (c.omitted == nullptr) {
            write_file_bytes(library, {});
        } else {
            std::vector<std::string> exports;
            for (const auto& name : functions) {
                if (name != c.omitted) exports.push_back(name);
            }
            tq::testing::build_stub_shared_library(library, exports, dir.path());
        }
        const auto flac = tq::testing::run_process({program, base + ".flac", dir.file("flac.dts")});
        EXPECT_EQ(flac.exit_code, 1);
        EXPECT_EQ(flac.err, "TQ-DTS: " + c.message + "\n");
        EXPECT_EQ(tq::testing::file_size(dir.file("flac.dts")), 0u);

        const auto wave = tq::testing::run_process({program, base + ".wav", dir.file("wave.dts"), "-q"});
        EXPECT_EQ(wave.exit_code, 0) << wave.err;
        EXPECT_EQ(read_file_bytes(dir.file("wave.dts")), reference);
    }
}

}  // namespace
