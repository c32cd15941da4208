// FLAC input: exact samples in Core order from flac-made copies of WAVE
// fixtures, the streams refused, the memory budget, and how the library
// beside the program decides (a copy of this test binary is run with an
// empty or stub libFLAC beside it, since the loader looks beside
// /proc/self/exe).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/flac/flac_api.h"
#include "dts/flac/flac_reader.h"
#include "dts/memory_budget.h"
#include "platform/executable_path.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/signals.h"
#include "testing/stub_library.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using namespace tq::dts;
using tq::testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Names the environment variable through which the parent test hands each child copy of this
// binary the FLAC file to read; the child test returns without output when it is unset.
constexpr const char* kChildInputVariable = "TQ_FLAC_READER_CHILD_INPUT";

// The brace lists in the tests fill these fields in this order (channels, mask, bits, rate,
// frames), so reordering them would silently change every case.
struct FlacFixture {
    std::uint16_t channels = 2;
    std::uint32_t channel_mask = 0;  // 0: plain WAVE
    std::uint16_t bits = 16;
    std::uint32_t sample_rate = 48000;
    std::size_t frames = 5000;       // more than one FLAC block of 4096
};

// Every channel its own full-range noise; the first frame holds the extremes
// (-2^(bits-1) on even channels, 2^(bits-1) - 1 on odd ones).
std::vector<std::int32_t> fixture_samples(const FlacFixture& f, std::uint64_t seed) {
    tq::testing::TestRandom random(seed);
    // top is 2^(bits-1), so for 16 bits it is 32768 and the samples span -32768..32767.
    const std::int64_t top = std::int64_t{1} << (f.bits - 1);
    std::vector<std::int32_t> out(f.frames * f.channels);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t channel = i % f.channels;
        if (i < f.channels) {
            out[i] = static_cast<std::int32_t>(channel % 2 == 0 ? -top : top - 1);
        } else {
            // The remainder lies in [0, 2^bits) and is shifted down by top; for 16 bits, 0..65535
            // becomes -32768..32767.
            out[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(random.next_u64() % (2 * top)) - top);
        }
    }
    return out;
}

// Writes `name`.wav and encodes it with the flac tool into `name`.flac.
std::string make_flac(const TempDir& dir, const std::string& name, const FlacFixture& f,
                      const std::vector<std::int32_t>& samples) {
    tq::testing::WavShape shape;
    shape.sample_rate = f.sample_rate;
    shape.channels = f.channels;
    shape.bits_per_sample = f.bits;
    shape.extensible = f.channel_mask != 0;
    shape.channel_mask = f.channel_mask;
    // Both files are named after `name` in the same directory, so a later call with the same name
    // overwrites the earlier pair, as the refusal test does with "in".
    const std::string wav = dir.file(name + ".wav");
    const std::string flac = dir.file(name + ".flac");
    tq::testing::write_file_bytes(wav, tq::testing::make_wav(shape, samples));
    const auto r = tq::testing::encode_flac_with_tool(wav, flac);
    // A failed encode stops the test with the tool's stderr instead of letting read_flac report a
    // missing file.
    if (r.exit_code != 0) throw std::runtime_error("flac failed on " + wav + ": " + r.err);
    return flac;
}

// The all-ones default budget sets no practical limit. Only std::runtime_error is caught; other
// exceptions propagate.
std::string read_flac_error(const std::string& path, std::uint64_t budget = ~std::uint64_t{0}) {
    try {
        read_flac(path, budget);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Returning a string on success lets EXPECT_EQ print "(no error)" against the expected
    // message.
    return "(no error)";
}

// Speaker ids of the WAVE/FLAC channels in file order, from the channel mask.
std::vector<std::uint8_t> speakers_of_mask(std::uint16_t channels, std::uint32_t mask) {
    // Mask 0 is plain stereo WAVE, taken as L then R; every mask-0 fixture here has two channels.
    if (mask == 0) return {kSpeakerL, kSpeakerR};
    // The bits are listed in ascending order, which is the WAVE interleave order, so out follows
    // file order. Back (0x10, 0x20) and side (0x200, 0x400) bits both map to the surround pair;
    // 0x603 yields L, R, Ls, Rs.
    const std::pair<std::uint32_t, std::uint8_t> bits[] = {
        {0x1, kSpeakerL}, {0x2, kSpeakerR}, {0x4, kSpeakerC}, {0x8, kSpeakerLfe},
        {0x10, kSpeakerLs}, {0x20, kSpeakerRs}, {0x200, kSpeakerLs}, {0x400, kSpeakerRs}};
    std::vector<std::uint8_t> out;
    for (const auto& [bit, speaker] : bits) {
        if (mask & bit) out.push_back(speaker);
    }
    // Catches a case whose mask names a different number of speakers than it has channels.
    EXPECT_EQ(out.size(), channels);
    return out;
}

// Checks every decoded sample against the WAVE's integer / 2^(bits-1), each
// Core channel against the file channel carrying the same speaker.
void expect_same_audio(const DecodedAudio& audio, const FlacFixture& f, const std::vector<std::int32_t>& samples) {
    ASSERT_EQ(audio.channels.size(), f.channels);
    const auto file_order = speakers_of_mask(f.channels, f.channel_mask);
    // The expected values are exact quotients, e.g. -32768 / 32768 = -1.0 for 16 bits, so the
    // comparison below uses exact equality with no tolerance.
    const double full_scale = static_cast<double>(std::int64_t{1} << (f.bits - 1));
    for (std::size_t core = 0; core < f.channels; ++core) {
        // A linear search for the interleaved file channel whose speaker matches this Core
        // channel's speaker in the decoded layout.
        std::size_t source = 0;
        while (source < file_order.size() && file_order[source] != audio.layout.speakers[core]) ++source;
        // ASSERT leaves only this helper, so the caller's later cases still run.
        ASSERT_LT(source, file_order.size()) << "no file channel for Core channel " << core;
        ASSERT_EQ(audio.channels[core].size(), f.frames) << "Core channel " << core;
        for (std::size_t i = 0; i < f.frames; ++i) {
            const double expected = samples[i * f.channels + source] / full_scale;
            if (audio.channels[core][i] != expected) {
                ADD_FAILURE() << "Core channel " << core << " sample " << i << ": " << audio.channels[core][i]
                              << " != " << expected;
                // Only the first mismatch per channel is reported, which keeps the log short when
                // a whole channel is wrong.
                break;
            }
        }
    }
}

TEST(FlacReader, DecodesExactSamplesInCoreOrder) {
    TQ_REQUIRE_TOOL("flac");
    struct Case {
        FlacFixture fixture;
        const char* layout;
    };
    // Frames keep the default of 5000. Masks 0x33 (back bits) and 0x603 (side bits) both expect
    // "4.0", and 0x3F and 0x60F both expect "5.1", so either surround pair is accepted.
    const Case cases[] = {
        {{2, 0, 16, 48000}, "2.0"},     {{2, 0, 24, 44100}, "2.0"},     {{3, 0x7, 16, 48000}, "3.0"},
        {{4, 0x33, 24, 48000}, "4.0"},  {{4, 0x603, 16, 44100}, "4.0"}, {{5, 0x37, 16, 48000}, "5.0"},
        {{5, 0x607, 24, 48000}, "5.0"}, {{6, 0x3F, 24, 48000}, "5.1"},  {{6, 0x60F, 16, 44100}, "5.1"},
    };
    TempDir dir;
    // seed++ feeds the old value to the samples, and the file name uses the new one, so the cases
    // write in2, in3, … without clashing.
    std::uint64_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fixture.channels << " channels, mask 0x" << std::hex
                                          << c.fixture.channel_mask << std::dec << ", " << c.fixture.bits
                                          << " bits, " << c.fixture.sample_rate << " Hz");
        const auto samples = fixture_samples(c.fixture, seed++);
        const auto audio = read_flac(make_flac(dir, "in" + std::to_string(seed), c.fixture, samples));
        EXPECT_EQ(audio.sample_rate, c.fixture.sample_rate);
        EXPECT_EQ(audio.bits_per_sample, c.fixture.bits);
        EXPECT_EQ(audio.layout.name, c.layout);
        expect_same_audio(audio, c.fixture, samples);
    }
}

TEST(FlacReader, RefusesStreamsOutsideCoreInput) {
    TQ_REQUIRE_TOOL("flac");
    // The fields are channels, mask, bits, rate and frames, with 2000 frames to keep the encodes
    // small.
    const FlacFixture cases[] = {
        {1, 0x4, 16, 48000, 2000},    // mono
        {2, 0, 16, 96000, 2000},      // 96 kHz
        {7, 0x70F, 16, 48000, 2000},  // 6.1
    };
    TempDir dir;
    for (const auto& f : cases) {
        SCOPED_TRACE(::testing::Message() << f.channels << " channels at " << f.sample_rate << " Hz");
        const auto path = make_flac(dir, "in", f, fixture_samples(f, 7));
        // All three share one message, so this test shows only that each stream is refused, not
        // which check refused it.
        EXPECT_EQ(read_flac_error(path), "libFLAC decode failed");
    }
}

// libFLAC decodes each frame by its own header, so a file spliced from two
// streams hands the reader frames of another shape part-way through.
TEST(FlacReader, RefusesFramesThatChangeShape) {
    TQ_REQUIRE_TOOL("flac");
    // 8192 frames is twice the 4096-frame block, so the first stream supplies several frames
    // before the shape changes.
    const FlacFixture first{2, 0, 16, 48000, 8192};
    const FlacFixture changes[] = {
        {2, 0, 16, 44100, 4096},    // rate
        {3, 0x7, 16, 48000, 4096},  // channels
        {2, 0, 24, 48000, 4096},    // bits
    };
    TempDir dir;
    // head keeps the first stream whole, metadata included, so the spliced file declares the first
    // stream's shape.
    const Bytes head = tq::testing::read_file_bytes(make_flac(dir, "first", first, fixture_samples(first, 3)));
    for (const auto& f : changes) {
        SCOPED_TRACE(::testing::Message() << f.channels << " channels, " << f.bits << " bits, " << f.sample_rate
                                          << " Hz after the first frames");
        const Bytes tail = tq::testing::read_file_bytes(make_flac(dir, "second", f, fixture_samples(f, 4)));
        Bytes spliced = head;
        // Only the second stream's frames are appended; its metadata, up to the audio offset, is
        // dropped.
        const auto audio = static_cast<std::ptrdiff_t>(tq::testing::flac_audio_offset(tail));
        spliced.insert(spliced.end(), tail.begin() + audio, tail.end());
        tq::testing::write_file_bytes(dir.file("spliced.flac"), spliced);
        EXPECT_EQ(read_flac_error(dir.file("spliced.flac")), "libFLAC decode failed");
    }
}

TEST(FlacReader, DamagedEmptyAndMissingInput) {
    TQ_REQUIRE_TOOL("flac");
    const FlacFixture f{2, 0, 16, 48000, 9000};
    TempDir dir;
    const Bytes good = tq::testing::read_file_bytes(make_flac(dir, "good", f, fixture_samples(f, 5)));
    const std::size_t audio = tq::testing::flac_audio_offset(good);

    Bytes corrupted = good;
    // The halfway point of the frame data, so the metadata stays intact. XOR with 0xA5 changes
    // every one of the four bytes.
    const std::size_t middle = audio + (good.size() - audio) / 2;
    for (std::size_t i = middle; i < middle + 4; ++i) corrupted[i] ^= 0xA5;
    tq::testing::write_file_bytes(dir.file("corrupted.flac"), corrupted);
    EXPECT_EQ(read_flac_error(dir.file("corrupted.flac")), "libFLAC decode failed");

    // Cut exactly at the audio offset: the metadata is intact but there are no frames, which gives
    // a message of its own.
    const Bytes metadata_only(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(audio));
    tq::testing::write_file_bytes(dir.file("empty.flac"), metadata_only);
    EXPECT_EQ(read_flac_error(dir.file("empty.flac")), "FLAC contained no audio frames");

    // This file is never written, so the open fails before any decoding.
    EXPECT_EQ(read_flac_error(dir.file("missing.flac")), "libFLAC could not open input");
}

// A stream is held to its STREAMINFO: all of the stated length, and the MD5
// signature when it carries one (an all-zero MD5 means none).
TEST(FlacReader, StreamsMustMatchTheirStreamInfo) {
    TQ_REQUIRE_TOOL("flac");
    const FlacFixture f{2, 0, 24, 48000, 9000};
    TempDir dir;
    const auto samples = fixture_samples(f, 9);
    const Bytes whole = tq::testing::read_file_bytes(make_flac(dir, "whole", f, samples));
    FlacFixture first_two_blocks = f;
    first_two_blocks.frames = 8192;
    // The same first 8192 frames, 8192 × 2 = 16384 interleaved values, so shorter begins with the
    // same audio as whole.
    const std::vector<std::int32_t> head(samples.begin(), samples.begin() + 8192 * f.channels);
    const Bytes shorter = tq::testing::read_file_bytes(make_flac(dir, "shorter", first_two_blocks, head));

    tq::testing::write_file_bytes(dir.file("cut.flac"), tq::testing::flac_cut_at_frame(whole, shorter));
    // The cut file keeps whole's STREAMINFO, so the early end is reported as a length error rather
    // than as an MD5 mismatch.
    EXPECT_EQ(read_flac_error(dir.file("cut.flac")), kFlacEndsEarlyMessage);

    Bytes bad_md5 = whole;
    tq::testing::flip_flac_md5_byte(bad_md5);
    tq::testing::write_file_bytes(dir.file("bad_md5.flac"), bad_md5);
    EXPECT_EQ(read_flac_error(dir.file("bad_md5.flac")), kFlacMd5MismatchMessage);

    Bytes no_md5 = whole;
    tq::testing::clear_flac_md5(no_md5);
    tq::testing::write_file_bytes(dir.file("no_md5.flac"), no_md5);
    // With the signature cleared, the decode must still give the exact samples.
    expect_same_audio(read_flac(dir.file("no_md5.flac")), f, samples);

    // Without a stated total only the MD5 can tell: the cut stream fails it.
    Bytes cut_unknown = tq::testing::flac_cut_at_frame(whole, shorter);
    tq::testing::set_flac_total_samples(cut_unknown, 0);
    tq::testing::write_file_bytes(dir.file("cut_unknown.flac"), cut_unknown);
    EXPECT_EQ(read_flac_error(dir.file("cut_unknown.flac")), kFlacMd5MismatchMessage);
}

// Whether STREAMINFO gives the length or not, the decode stops with a message
// at the first sample past the budget and not a byte earlier.
TEST(FlacReader, RefusesAudioBeyondMemoryBudget) {
    TQ_REQUIRE_TOOL("flac");
    const FlacFixture f{2, 0, 16, 48000, 9000};
    // 9000 frames × 2 channels × 8 bytes = 144000 bytes, exactly the decoded doubles; 143999 must
    // fail.
    const std::uint64_t exact = f.frames * f.channels * sizeof(double);
    TempDir dir;
    const auto samples = fixture_samples(f, 11);
    const std::string known = make_flac(dir, "known", f, samples);
    Bytes bytes = tq::testing::read_file_bytes(known);
    // The same stream with the stated total set to 0, so the budget is also tested when the length
    // is not known in advance.
    tq::testing::set_flac_total_samples(bytes, 0);
    const std::string unknown = dir.file("unknown.flac");
    tq::testing::write_file_bytes(unknown, bytes);

    for (const auto& path : {known, unknown}) {
        SCOPED_TRACE(path);
        expect_same_audio(read_flac(path, exact), f, samples);
        // The message quotes the budget passed in, here 143999.
        EXPECT_EQ(read_flac_error(path, exact - 1),
                  "decoded FLAC audio does not fit in memory (" + std::to_string(exact - 1) + " bytes available)");
    }
}

// The figure must come from the system (not the "unknown" fallback of the
// whole address range) and leave the decoded audio no more than it.
TEST(MemoryBudget, ReadsAPlausibleFigure) {
    const std::uint64_t available = available_memory_bytes();
    // The bounds are 1 MiB and 2^50 bytes. The upper one excludes the whole-address-range
    // fallback.
    EXPECT_GT(available, std::uint64_t{1} << 20);
    EXPECT_LT(available, std::uint64_t{1} << 50);
    EXPECT_LE(decoded_audio_memory_budget(), available);
}

// Started only inside a copy of this binary made by FlacLibraryBesideProgram
// (disabled in ordinary runs):
// prints what read_flac made of the file named in the environment.
TEST(FlacLibraryChild, DISABLED_PrintsReadFlacOutcome) {
    const char* input = std::getenv(kChildInputVariable);
    // An ordinary run that enables disabled tests passes here without output.
    if (input == nullptr) return;
    try {
        const auto audio = read_flac(input);
        // Only the channel count is printed, so the parent compares a single line.
        std::cout << "read_flac: " << audio.channels.size() << " channels\n";
    } catch (const std::exception& e) {
        std::cout << "read_flac error: " << e.what() << "\n";
    }
}

// A shared library defining every decoder function tq-dts binds but one.
void build_stub_library(const TempDir& dir, const std::string& output, const std::string& omitted) {
    // There are ten names. An omitted name outside this list gives a stub that exports all ten.
    const char* names[] = {
        "FLAC__stream_decoder_new",          "FLAC__stream_decoder_delete",
        "FLAC__stream_decoder_set_md5_checking", "FLAC__stream_decoder_init_file",
        "FLAC__stream_decoder_process_until_end_of_stream", "FLAC__stream_decoder_finish",
        "FLAC__stream_decoder_get_channels", "FLAC__stream_decoder_get_bits_per_sample",
        "FLAC__stream_decoder_get_sample_rate", "FLAC__stream_decoder_get_blocksize"};
    std::vector<std::string> exports;
    for (const char* name : names) {
        if (omitted != name) exports.push_back(name);
    }
    // The stub is built with dir as the working directory and written to output.
    tq::testing::build_stub_shared_library(output, exports, dir.path());
}

// The file the dynamic loader took for the system's libFLAC.
std::string system_libflac_path() {
    // Binds in this process, so this finds whichever libFLAC the system loader picks. dladdr on
    // one bound function names the file that holds it.
    const FlacApi api = load_libflac();
    Dl_info info{};
    // Returns an empty path when the lookup fails; the caller asserts it is non-empty.
    if (dladdr(reinterpret_cast<void*>(api.decoder_new), &info) == 0 || info.dli_fname == nullptr) return {};
    // Resolves symlinks so that the path names the real library file.
    return std::filesystem::canonical(info.dli_fname).string();
}

TEST(FlacLibraryBesideProgram, DecidesWhetherFlacIsAvailable) {
    TQ_REQUIRE_TOOL("flac");
    TQ_REQUIRE_TOOL("cc");
    // Nothing leaves no file beside the copy; EmptyFile writes a zero-byte file; Stub builds a
    // library lacking one symbol; SystemCopy copies the real library.
    enum class Beside { Nothing, EmptyFile, Stub, SystemCopy };
    struct Case {
        Beside beside;
        const char* file_name;
        const char* omitted;  // for a stub
        std::string expected;
    };
    // Every stub case appends its omitted name. The message says libFLAC.so.12 even when the file
    // beside the copy is libFLAC.so.
    const std::string missing = "read_flac error: libFLAC.so.12 missing symbol: ";
    // An empty file under either name is refused, with no fallback to the system library, while a
    // real copy named libFLAC.so is accepted.
    const Case cases[] = {
        {Beside::Nothing, "", "", "read_flac: 2 channels"},
        {Beside::EmptyFile, "libFLAC.so.12", "", "read_flac error: FLAC input requires libFLAC.so.12 beside tq-dts"},
        {Beside::EmptyFile, "libFLAC.so", "", "read_flac error: FLAC input requires libFLAC.so.12 beside tq-dts"},
        {Beside::Stub, "libFLAC.so.12", "FLAC__stream_decoder_get_blocksize",
         missing + "FLAC__stream_decoder_get_blocksize"},
        {Beside::Stub, "libFLAC.so.12", "FLAC__stream_decoder_new", missing + "FLAC__stream_decoder_new"},
        {Beside::Stub, "libFLAC.so", "FLAC__stream_decoder_init_file", missing + "FLAC__stream_decoder_init_file"},
        {Beside::SystemCopy, "libFLAC.so", "", "read_flac: 2 channels"},
    };
    TempDir fixtures;
    const FlacFixture f{2, 0, 16, 48000, 2000};
    const std::string flac = make_flac(fixtures, "in", f, fixture_samples(f, 13));
    const std::string self = tq::platform::executable_path();
    for (const auto& c : cases) {
        // file_name is empty only for Nothing, so that case's trace shows the expectation alone.
        SCOPED_TRACE(c.expected + (c.file_name[0] ? std::string(" with ") + c.file_name : std::string()));
        // A fresh directory for each case, so a library from an earlier case never sits beside a
        // later copy.
        TempDir dir;
        const std::string copy = dir.file("dts_tests");
        std::filesystem::copy_file(self, copy);
        // For Nothing, file_name is empty, and nothing is written at this path.
        const std::string library = dir.file(c.file_name);
        switch (c.beside) {
            case Beside::Nothing: break;
            case Beside::EmptyFile: tq::testing::write_file_bytes(library, {}); break;
            case Beside::Stub: build_stub_library(fixtures, library, c.omitted); break;
            case Beside::SystemCopy: {
                const std::string system = system_libflac_path();
                ASSERT_FALSE(system.empty());
                std::filesystem::copy_file(system, library);
                break;
            }
        }
        tq::testing::ProcessOptions options;
        options.env = {{kChildInputVariable, flac}};
        // Runs only the disabled child test inside the copy; the filter keeps the rest of the
        // suite from running again.
        const auto r = tq::testing::run_process({copy, "--gtest_also_run_disabled_tests", "--gtest_filter=FlacLibraryChild.*"}, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Skips googletest's own output before the first "read_flac" and compares up to the end of
        // that line.
        const auto begin = r.out.find("read_flac");
        ASSERT_NE(begin, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(begin, r.out.find('\n', begin) - begin), c.expected);
    }
}

}  // namespace
