// FLAC input end to end: flac-made copies of WAVE fixtures encode to the very
// same M4A as their originals; streams tq-alac cannot take, damaged streams
// and empty ones fail with exit 1; and the libFLAC found beside the program
// decides whether FLAC is offered (a copy of tq-alac is run from a scratch
// directory with an empty, stub or real library beside it).
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "alac_e2e.h"
#include "mp4_walk.h"
#include "testing/flac_fixture.h"
#include "testing/stub_library.h"

namespace {

using alac_test::run_alac;
using alac_test::SignalKind;
using Bytes = std::vector<std::uint8_t>;
using tq::testing::TempDir;

// Every --features output starts with these lines; the FLAC lines sit between them and
// kFeaturesTail.
const std::string kBanner =
    "TQ-ALAC 1.0.1.0 - Quillmoor ALAC Encoder\nCopyright (C) 2026 Quillmoor. All rights reserved.\n";
// These closing lines are printed the same whether FLAC is enabled or not.
const std::string kFeaturesTail =
    "Apple ALAC core: enabled\nM4A output: enabled\nM4A tags/artwork: enabled\nWAV/RF64 input: enabled\n";

// Writes `name`.wav from the samples and encodes it into `name`.flac with the
// flac tool (channel order kept as it is: tq-alac never reads the mask).
// Returns the FLAC path, or empty when the tool refused the WAVE.
std::string make_flac_pair(const TempDir& dir, const std::string& name, const std::vector<std::int32_t>& samples,
                           int bits, int channels, const std::vector<std::string>& flac_options = {}) {
    const std::string wav = dir.file(name + ".wav");
    const std::string flac = dir.file(name + ".flac");
    tq::testing::write_file_bytes(wav, alac_test::make_input_wav(samples, bits, channels));
    // "--channel-map=none" comes first, and caller options such as "-b" are appended after it.
    std::vector<std::string> options = {"--channel-map=none"};
    options.insert(options.end(), flac_options.begin(), flac_options.end());
    const auto r = tq::testing::encode_flac_with_tool(wav, flac, options);
    // Any nonzero exit of the tool becomes an empty path, which callers read as a refusal.
    return r.exit_code == 0 ? flac : std::string();
}

// Every depth ALAC takes, in mono, stereo and multichannel. 32-bit is tried only in stereo and 8
// channels, since the installed tool may refuse it.
TEST(FlacInput, EncodesExactlyLikeTheWaveOriginal) {
    TQ_REQUIRE_TOOL("flac");
    struct Case {
        int bits;
        int channels;
        std::vector<std::string> flac_options;
        // The cases built in the loop give three fields, so fast stays false for them.
        bool fast = false;
    };
    std::vector<Case> cases;
    for (int bits : {16, 20, 24}) {
        for (int channels : {1, 2, 6, 8}) cases.push_back({bits, channels, {}});
    }
    cases.push_back({32, 2, {}});
    cases.push_back({32, 8, {}});
    cases.push_back({16, 2, {"-b", "1152"}, true});  // FLAC blocks across packet boundaries
    cases.push_back({24, 6, {"-b", "4608"}, true});

    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        // n names each case's files uniquely within the shared directory. The seed below uses the
        // already incremented n.
        const std::string name = "in" + std::to_string(n++);
        SCOPED_TRACE(name + ": " + std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " ch" +
                     (c.fast ? ", fast" : ""));
        const auto samples = alac_test::make_signal(SignalKind::tones, c.bits, c.channels, 9000, 3 + n);
        const std::string flac = make_flac_pair(dir, name, samples, c.bits, c.channels, c.flac_options);
        // Only a 32-bit fixture may be refused. It is then skipped with a note, and any other
        // refusal fails the test.
        if (flac.empty()) {
            ASSERT_EQ(c.bits, 32) << "flac could not encode the fixture";
            std::cout << "[ NOTE     ] the installed flac does not write " << c.bits << "-bit FLAC\n";
            continue;
        }
        std::vector<std::string> from_wav = {dir.file(name + ".wav"), dir.file(name + "_wav.m4a")};
        std::vector<std::string> from_flac = {flac, dir.file(name + "_flac.m4a")};
        if (c.fast) {
            from_wav.push_back("--fast");
            from_flac.push_back("--fast");
        }
        // Both runs get the same options, and the WAVE run sets the expected output.
        const auto a = run_alac(from_wav);
        const auto b = run_alac(from_flac);
        ASSERT_EQ(a.exit_code, 0) << a.err;
        ASSERT_EQ(b.exit_code, 0) << b.err;
        EXPECT_EQ(b.err, "");
        EXPECT_EQ(b.out, a.out);  // the same status lines, format line included
        // The whole files are compared byte for byte, so samples, stream parameters and tags must
        // all agree.
        EXPECT_TRUE(tq::testing::read_file_bytes(dir.file(name + "_flac.m4a")) ==
                    tq::testing::read_file_bytes(dir.file(name + "_wav.m4a")))
            << "the M4A made from FLAC differs from the one made from WAVE";
    }
}

// An 8-bit plain WAVE and a 12-bit extensible one in 16-bit containers. flac keeps these depths,
// so the refusal must come from tq-alac reading the FLAC.
TEST(FlacInput, RefusesDepthsAlacCannotTake) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    for (int bits : {8, 12}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        tq::testing::WavShape shape;
        shape.channels = 2;
        shape.bits_per_sample = static_cast<std::uint16_t>(bits == 8 ? 8 : 16);
        shape.valid_bits = static_cast<std::uint16_t>(bits);
        shape.extensible = bits == 12;
        std::vector<std::int32_t> samples(2 * 3000);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // A repeating ramp from -25 to 24, which fits even 8 bits.
            samples[i] = static_cast<std::int32_t>(i % 50) - 25;
        }
        const std::string wav = dir.file("in" + std::to_string(bits) + ".wav");
        const std::string flac = dir.file("in" + std::to_string(bits) + ".flac");
        tq::testing::write_file_bytes(wav, tq::testing::make_wav(shape, samples));
        const auto made = tq::testing::encode_flac_with_tool(wav, flac);
        ASSERT_EQ(made.exit_code, 0) << made.err;

        const std::string out = dir.file("out.m4a");
        const auto r = run_alac({flac, out});
        // The run must fail with the exact message naming the depth, print nothing on stdout and
        // leave no output file.
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Error: FLAC input uses " + std::to_string(bits) +
                             "-bit PCM; TQ-ALAC accepts 16, 20, 24 or 32-bit input without conversion\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(tq::testing::file_exists(out));
    }
}

// A lossless encoder must not turn a damaged source into a "successful"
// output: libFLAC repairs a bad frame with silence and resynchronises, but
// the run fails.
TEST(FlacInput, DamagedStreamFails) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    const auto samples = alac_test::make_signal(SignalKind::tones, 16, 2, 20000, 5);
    const std::string flac = make_flac_pair(dir, "good", samples, 16, 2);
    ASSERT_FALSE(flac.empty());
    const Bytes good = tq::testing::read_file_bytes(flac);
    // The byte offset where audio frames begin, so every damaged offset below falls in audio, not
    // metadata.
    const std::size_t audio = tq::testing::flac_audio_offset(good);
    // The undamaged file must convert first, so any failure below comes from the damage alone.
    ASSERT_EQ(run_alac({flac, dir.file("good.m4a"), "--quiet"}).exit_code, 0);

    struct Case {
        const char* where;
        std::size_t offset;
    };
    const Case cases[] = {
        {"inside the first frame", audio + 100},
        {"in the middle of the stream", audio + (good.size() - audio) / 2},
        {"in the last frame's CRC", good.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        Bytes damaged = good;
        // XOR with 0x5A flips four bits of a single byte.
        damaged[c.offset] ^= 0x5A;
        const std::string path = dir.file("damaged.flac");
        const std::string out = dir.file("damaged.m4a");
        // Each case starts without an output file left by the previous one.
        std::filesystem::remove(out);
        tq::testing::write_file_bytes(path, damaged);
        const auto r = run_alac({path, out, "--quiet"});
        EXPECT_EQ(r.exit_code, 1);
        // rfind with position 0 is a prefix test; the text after the prefix is not pinned.
        EXPECT_EQ(r.err.rfind("Error: FLAC decode error: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A stream is held to its STREAMINFO: a cut at a frame boundary decodes
// cleanly frame by frame, and a changed MD5 matches no audio; both fail. An
// all-zero MD5 means "no signature" and passes.
TEST(FlacInput, StreamsMustMatchTheirStreamInfo) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    const auto samples = alac_test::make_signal(SignalKind::tones, 16, 2, 20000, 6);
    // The first 8192 frames of the stereo signal, two samples per frame.
    const std::vector<std::int32_t> head(samples.begin(), samples.begin() + 8192 * 2);
    const std::string whole_path = make_flac_pair(dir, "whole", samples, 16, 2);
    // A separate stream of the head alone, passed to flac_cut_at_frame together with the whole one
    // to build the cut case.
    const std::string shorter_path = make_flac_pair(dir, "shorter", head, 16, 2);
    ASSERT_FALSE(whole_path.empty());
    ASSERT_FALSE(shorter_path.empty());
    const Bytes whole = tq::testing::read_file_bytes(whole_path);
    Bytes bad_md5 = whole;
    tq::testing::flip_flac_md5_byte(bad_md5);
    Bytes no_md5 = whole;
    tq::testing::clear_flac_md5(no_md5);

    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;  // nullptr: converts
    };
    const Case cases[] = {
        {"cut", tq::testing::flac_cut_at_frame(whole, tq::testing::read_file_bytes(shorter_path)),
         "Error: FLAC input ends before its stated length\n"},
        {"bad_md5", bad_md5, "Error: FLAC input does not match its MD5 signature\n"},
        {"no_md5", no_md5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".flac");
        tq::testing::write_file_bytes(path, c.bytes);
        const std::string out = dir.file(std::string(c.name) + ".m4a");
        const auto r = run_alac({path, out, "--quiet"});
        // A nullptr error means the run must succeed silently; any other value gives the exact
        // stderr of a failed run.
        EXPECT_EQ(r.exit_code, c.error == nullptr ? 0 : 1);
        EXPECT_EQ(r.err, c.error == nullptr ? "" : c.error);
        // Found only after blocks were encoded: what was written goes with
        // its temporary file, and no output appears.
        if (c.error != nullptr) {
            EXPECT_FALSE(tq::testing::file_exists(out));
        } else {
            const Bytes written = tq::testing::read_file_bytes(out);
            // A converted file must at least hold a moov box.
            EXPECT_NE(alac_test::find_box(written, "moov").size, 0u);
        }
    }
}

// libFLAC decodes each frame by its own header: frames of another stream
// spliced in hand the reader a different shape part-way through.
TEST(FlacInput, FrameOfAnotherShapeStopsTheRun) {
    TQ_REQUIRE_TOOL("flac");
    struct Case {
        int bits;
        int channels;
        std::uint32_t rate;
        const char* message;
    };
    // Each case changes exactly one of channels, depth or rate against the 16-bit stereo 44100 Hz
    // head.
    const Case cases[] = {
        {16, 3, 44100, "Error: FLAC input changes format after its first frame (3 ch, 16-bit, 44100 Hz after 2 ch, "
                       "16-bit, 44100 Hz)\n"},
        {24, 2, 44100, "Error: FLAC input changes format after its first frame (2 ch, 24-bit, 44100 Hz after 2 ch, "
                       "16-bit, 44100 Hz)\n"},
        {16, 2, 48000, "Error: FLAC input changes format after its first frame (2 ch, 16-bit, 48000 Hz after 2 ch, "
                       "16-bit, 44100 Hz)\n"},
    };
    TempDir dir;
    const std::string head_path =
        make_flac_pair(dir, "head", alac_test::make_signal(SignalKind::tones, 16, 2, 8192, 1), 16, 2);
    ASSERT_FALSE(head_path.empty());
    const Bytes head = tq::testing::read_file_bytes(head_path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string wav = dir.file("tail.wav");
        const std::string tail_path = dir.file("tail.flac");
        tq::testing::write_file_bytes(
            wav, alac_test::make_input_wav(alac_test::make_signal(SignalKind::tones, c.bits, c.channels, 4096, 2),
                                           c.bits, c.channels, c.rate));
        ASSERT_EQ(tq::testing::encode_flac_with_tool(wav, tail_path, {"--channel-map=none"}).exit_code, 0);
        const Bytes tail = tq::testing::read_file_bytes(tail_path);
        Bytes spliced = head;
        // Only the tail's audio frames are appended, after the head's complete stream, so the
        // head's STREAMINFO still describes the file.
        spliced.insert(spliced.end(), tail.begin() + static_cast<std::ptrdiff_t>(tq::testing::flac_audio_offset(tail)),
                       tail.end());
        const std::string path = dir.file("spliced.flac");
        tq::testing::write_file_bytes(path, spliced);
        const std::string out = dir.file("spliced.m4a");
        // Cleared so the exit code and message can only come from this case's run.
        std::filesystem::remove(out);
        const auto r = run_alac({path, out, "--quiet"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.message);
    }
}

TEST(FlacInput, EmptyMissingAndForeignFiles) {
    TQ_REQUIRE_TOOL("flac");
    TempDir dir;
    const std::string flac =
        make_flac_pair(dir, "in", alac_test::make_signal(SignalKind::tones, 16, 2, 5000, 1), 16, 2);
    ASSERT_FALSE(flac.empty());
    const Bytes bytes = tq::testing::read_file_bytes(flac);
    const std::string out = dir.file("out.m4a");

    // Metadata and not a single frame: STREAMINFO's 5000 frames are missing;
    // with neither a stated length nor a signature nothing reaches the writer,
    // which then has no decoder configuration to write.
    const std::string empty = dir.file("empty.flac");
    // Everything before the first frame: STREAMINFO and the other metadata, with no audio.
    Bytes metadata_only(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(tq::testing::flac_audio_offset(bytes)));
    tq::testing::write_file_bytes(empty, metadata_only);
    // STREAMINFO still states 5000 frames, so the run fails as a short stream.
    const auto stated = run_alac({empty, out});
    EXPECT_EQ(stated.exit_code, 1);
    EXPECT_EQ(stated.err, "Error: FLAC input ends before its stated length\n");
    EXPECT_FALSE(tq::testing::file_exists(out));
    // With a zero length and no signature, nothing says audio is missing, and the failure moves to
    // the writer.
    tq::testing::set_flac_total_samples(metadata_only, 0);
    tq::testing::clear_flac_md5(metadata_only);
    tq::testing::write_file_bytes(empty, metadata_only);
    const auto r = run_alac({empty, out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: ALAC magic cookie is invalid\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(tq::testing::file_exists(out));

    // A path that does not exist fails when libFLAC opens it, before any metadata is read.
    const auto missing = run_alac({dir.file("missing.flac"), out});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "Error: libFLAC could not initialize the input file\n");

    // A WAVE file named .flac: the extension chooses the reader, which finds
    // no FLAC stream in it.
    const std::string foreign = dir.file("wave.flac");
    // in.wav was left behind by make_flac_pair above.
    std::filesystem::copy_file(dir.file("in.wav"), foreign);
    const auto wave = run_alac({foreign, out});
    EXPECT_EQ(wave.exit_code, 1);
    EXPECT_EQ(wave.err.rfind("Error: FLAC decode error: ", 0), 0u) << wave.err;
    EXPECT_FALSE(tq::testing::file_exists(out));
}

// A copy of tq-alac run from a scratch directory with this beside it.
struct LibraryCase {
    // Shown in SCOPED_TRACE to tell the cases apart.
    std::string name;
    std::string file_name;          // of the library beside the copy; empty: none
    // How the library file is made: none, a zero-byte file, a stub with every export but
    // `omitted`, or a copy of the system's libFLAC.
    enum { none, empty_file, stub, system_copy } kind = none;
    std::string omitted;            // the export a stub lacks
    // Whether the copy is expected to offer FLAC input and convert the FLAC fixture.
    bool enabled = false;
};

// The file the system's libFLAC was loaded from, as tq-alac --features reports it.
std::string reported_library_path(const std::string& features) {
    // The label is padded with spaces, and the path starts right after them.
    const std::string key = "libFLAC:    ";
    const std::size_t at = features.find(key);
    // An empty path means FLAC is not reported as enabled.
    if (at == std::string::npos) return {};
    const std::size_t end = features.find('\n', at);
    // If the line were last with no newline, end would be npos; the overlong length then makes
    // substr take the rest of the text.
    return features.substr(at + key.size(), end - at - key.size());
}

TEST(FlacLibrary, FeaturesAndHelpOfThisBuild) {
    const auto features = run_alac({"--features"});
    ASSERT_EQ(features.exit_code, 0);
    const std::string path = reported_library_path(features.out);
    ASSERT_FALSE(path.empty()) << features.out;
    // The reported path is absolute.
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    // The file name must start with "libFLAC.so", whatever suffix follows.
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("libFLAC.so", 0), 0u) << path;
    // The whole output is fixed: banner, FLAC lines, then the common tail.
    EXPECT_EQ(features.out, kBanner + "\nFLAC input: enabled\nlibFLAC:    " + path + "\n" + kFeaturesTail);

    const auto help = run_alac({"--help"});
    // With FLAC available, help must end with this line.
    const std::string last = "\nFLAC input: enabled (libFLAC.so.12)\n";
    ASSERT_GE(help.out.size(), last.size());
    EXPECT_EQ(help.out.substr(help.out.size() - last.size()), last);
}

TEST(FlacLibrary, TheCopyBesideTheProgramDecides) {
    TQ_REQUIRE_TOOL("flac");
    TQ_REQUIRE_TOOL("cc");
    // Twelve entry points; each stub case below leaves exactly one of them out.
    const std::vector<std::string> all_exports = {
        "FLAC__stream_decoder_new",
        "FLAC__stream_decoder_delete",
        "FLAC__stream_decoder_init_file",
        "FLAC__stream_decoder_process_until_end_of_metadata",
        "FLAC__stream_decoder_process_until_end_of_stream",
        "FLAC__stream_decoder_finish",
        "FLAC__stream_decoder_get_channels",
        "FLAC__stream_decoder_get_bits_per_sample",
        "FLAC__stream_decoder_get_sample_rate",
        "FLAC__stream_decoder_get_blocksize",
        "FLAC__stream_decoder_get_total_samples",
        "FLAC__stream_decoder_get_resolved_state_string",
    };
    // A file beside the copy, under either name, decides alone. If it is empty or lacks one
    // export, FLAC is disabled rather than taken from the system. A real copy is used and reported
    // by its own path.
    const std::vector<LibraryCase> cases = {
        {"nothing beside: the system's copy", "", LibraryCase::none, "", true},
        {"empty libFLAC.so.12", "libFLAC.so.12", LibraryCase::empty_file, "", false},
        {"empty libFLAC.so", "libFLAC.so", LibraryCase::empty_file, "", false},
        {"stub without the state string", "libFLAC.so.12", LibraryCase::stub,
         "FLAC__stream_decoder_get_resolved_state_string", false},
        {"stub without get_total_samples", "libFLAC.so", LibraryCase::stub, "FLAC__stream_decoder_get_total_samples",
         false},
        {"a real copy as libFLAC.so", "libFLAC.so", LibraryCase::system_copy, "", true},
    };

    TempDir fixtures;
    const std::string flac =
        make_flac_pair(fixtures, "in", alac_test::make_signal(SignalKind::tones, 16, 2, 3000, 1), 16, 2);
    ASSERT_FALSE(flac.empty());
    const std::string wav = fixtures.file("in.wav");
    // The system library path comes from this build's own --features run and serves as both the
    // expected path and the source for the system_copy case.
    const std::string system_library = reported_library_path(run_alac({"--features"}).out);
    ASSERT_FALSE(system_library.empty());

    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string program = dir.file("tq-alac");
        // Each copy lives in its own scratch directory, so only this case's library sits beside
        // it.
        std::filesystem::copy_file(TQ_ALAC_EXE, program);
        const std::string library = dir.file(c.file_name);
        switch (c.kind) {
            case LibraryCase::none: break;
            case LibraryCase::empty_file: tq::testing::write_file_bytes(library, {}); break;
            case LibraryCase::stub: {
                std::vector<std::string> exports;
                for (const auto& name : all_exports) {
                    if (name != c.omitted) exports.push_back(name);
                }
                tq::testing::build_stub_shared_library(library, exports, dir.path());
                break;
            }
            case LibraryCase::system_copy: std::filesystem::copy_file(system_library, library); break;
        }

        const auto features = tq::testing::run_process({program, "--features"});
        EXPECT_EQ(features.exit_code, 0);
        // Run with no arguments; its output carries the FLAC availability line checked below.
        const auto help = tq::testing::run_process({program});
        const auto job = tq::testing::run_process({program, flac, dir.file("from_flac.m4a"), "--quiet"});
        if (c.enabled) {
            // With nothing beside the copy, the system path is reported; otherwise the file beside
            // the copy is.
            const std::string expected_path = c.kind == LibraryCase::none ? system_library : library;
            EXPECT_EQ(features.out,
                      kBanner + "\nFLAC input: enabled\nlibFLAC:    " + expected_path + "\n" + kFeaturesTail);
            EXPECT_NE(help.out.find("\nFLAC input: enabled (libFLAC.so.12)\n"), std::string::npos);
            EXPECT_EQ(job.exit_code, 0) << job.err;
        } else {
            EXPECT_EQ(features.out, kBanner + "\nFLAC input: disabled\n" + kFeaturesTail);
            EXPECT_NE(help.out.find("\nFLAC input: disabled (libFLAC.so.12 not found)\n"), std::string::npos);
            EXPECT_EQ(job.exit_code, 1);
            EXPECT_EQ(job.err, "Error: FLAC input support is unavailable. Place libFLAC.so.12 beside tq-alac.\n");
            // A refused FLAC run must leave no output file.
            EXPECT_FALSE(tq::testing::file_exists(dir.file("from_flac.m4a")));
        }
        // WAVE input never depends on the library.
        const auto wave = tq::testing::run_process({program, wav, dir.file("from_wav.m4a"), "--quiet"});
        EXPECT_EQ(wave.exit_code, 0) << wave.err;
    }
}

}  // namespace
