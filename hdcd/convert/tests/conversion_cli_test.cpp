// A conversion's command line end to end: argument errors, the refusals
// that must leave every file as it was, the EAC in-place mode, outputs that
// cannot be written, and FLAC switched off.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "hdcd/jobs/tests/conversion_test_support.h"
#include "hdcd/jobs/tests/hdcd_fixture.h"
#include "testing/drained_fifo.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/stub_library.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using conversion_test::run_hdcd;
using tq::testing::file_exists;
using tq::testing::read_file_bytes;
using tq::testing::TempDir;
using tq::testing::write_file_bytes;

// The first line of the usage text. Tests decide whether the usage was printed by checking that
// standard output starts with it.
const std::string kUsageHead = "TQ-HDCD 1.0.1.0 - Quillmoor HDCD Audio Converter\n";

using tq::testing::directory_names;

// Each test gets its own temporary directory holding in.wav (88200 samples from lle_samples). A
// copy of the file's bytes is kept so a test can prove the input was left untouched.
class ConversionCli : public ::testing::Test {
protected:
    void SetUp() override {
        hdcd_fixture::write_wav16(dir.file("in.wav"), hdcd_fixture::lle_samples(88200));
        original = read_file_bytes(dir.file("in.wav"));
    }
    std::string in() const { return dir.file("in.wav"); }
    TempDir dir;
    std::vector<std::uint8_t> original;
};

// Every case exits with 1. A malformed option or a third file name prints only an error line, with
// no usage. Too few file names prints the usage and leaves standard error empty; "--quiet a.wav"
// shows that a flag does not count as a file name.
TEST_F(ConversionCli, ArgumentErrors) {
    const struct {
        std::vector<std::string> arguments;
        std::string err;
        bool usage;
    } cases[] = {
        {{"a.wav", "b.wav", "--title"}, "Missing value for --title\n", false},
        {{"a.wav", "b.wav", "--year"}, "Missing value for --year\n", false},
        {{"a.wav", "b.wav", "--bogus"}, "Unexpected argument: --bogus\n", false},
        {{"a.wav", "b.wav", "c.wav"}, "Unexpected positional argument: c.wav\n", false},
        {{"a.wav"}, "", true},
        {{"--quiet", "a.wav"}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const auto result = run_hdcd(c.arguments);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, c.err);
        // rfind with position 0 only matches at the very start, so this is a prefix test.
        EXPECT_EQ(result.out.rfind(kUsageHead, 0) == 0, c.usage) << result.out;
    }
}

// A tag option consumes the next word even when it looks like a flag. Tags given for WAV output
// are only noted, not written.
TEST_F(ConversionCli, TagOptionsTakeTheNextWordAndAreNotedForWaveOutput) {
    // "--title --quiet": the title is the text --quiet and quiet stays off.
    const auto noted = run_hdcd({in(), dir.file("out.wav"), "--title", "--quiet"});
    ASSERT_EQ(noted.exit_code, 0) << noted.err;
    // The note must be the first thing on standard error.
    EXPECT_EQ(noted.err.rfind("Note: metadata options are ignored for WAV/RF64 output.\n", 0), 0u) << noted.err;
    EXPECT_NE(noted.out.find("Complete."), std::string::npos);

    // --eac is quiet: no note, nothing on standard output.
    const auto eac = run_hdcd({"--eac", in(), dir.file("eac.wav"), "--title", "T"});
    // --eac implies quiet, so the tag note and the progress lines are both suppressed.
    ASSERT_EQ(eac.exit_code, 0) << eac.err;
    EXPECT_EQ(eac.err.find("Note:"), std::string::npos) << eac.err;
    EXPECT_EQ(eac.out, "");
}

// Silence carries no HDCD signalling. For both containers and both modes the run stops with exit
// code 2 after the pre-check, and no output file appears.
TEST_F(ConversionCli, NoHdcdStopsBeforeAnyOutput) {
    hdcd_fixture::write_wav16(dir.file("silence.wav"), hdcd_fixture::silence(50000));
    for (const std::string out : {"out.wav", "out.flac"}) {
        SCOPED_TRACE(out);
        for (const bool preserve : {false, true}) {
            std::vector<std::string> arguments = {dir.file("silence.wav"), dir.file(out)};
            if (preserve) arguments.push_back("--preserve-hdcd");
            const auto result = run_hdcd(arguments);
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(result.out, "Checking for HDCD... No\n");
            EXPECT_EQ(result.err,
                      "HDCD detected: No\nError: no valid HDCD signalling was detected.\nNo output file was created.\n");
            EXPECT_FALSE(file_exists(dir.file(out)));
        }
    }
}

// HDCD in bit 8 of 24-bit samples passes the pre-check, then the decode
// refuses it; a file standing at the output path survives, --overwrite or not.
TEST_F(ConversionCli, TwentyFourBitInputIsRefusedAndTheOutputPathKept) {
    std::vector<std::int32_t> carried = hdcd_fixture::lle_samples(30000);
    // Multiplying by 256 moves each 16-bit sample up 8 bits into a 24-bit word; for example, 1
    // becomes 256.
    for (auto& v : carried) v *= 256;
    tq::testing::WavShape shape;
    shape.sample_rate = 44100;
    shape.bits_per_sample = 24;
    write_file_bytes(dir.file("in24.wav"), tq::testing::make_wav(shape, carried));

    const struct {
        std::string out;
        std::string message;
    } cases[] = {
        {"o.wav", "Error: Alpha 5 decoding is restricted to original PCM16 input.\n"},
        {"o.flac", "Error: RC1 decoding remains restricted to original PCM16 HDCD input.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        // First run with nothing at the output path; the refusal must not create a file there.
        const auto fresh = run_hdcd({dir.file("in24.wav"), dir.file(c.out)});
        EXPECT_EQ(fresh.exit_code, 1);
        EXPECT_EQ(fresh.out, "Checking for HDCD... Yes\n");
        EXPECT_EQ(fresh.err, c.message);
        EXPECT_FALSE(file_exists(dir.file(c.out)));

        // Next, a four-byte file stands at the output path. It must survive even with --overwrite.
        write_file_bytes(dir.file(c.out), {'k', 'e', 'e', 'p'});
        const auto over = run_hdcd({dir.file("in24.wav"), dir.file(c.out), "--overwrite"});
        EXPECT_EQ(over.exit_code, 1);
        EXPECT_EQ(over.err, c.message);
        EXPECT_EQ(read_file_bytes(dir.file(c.out)), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    }
    // --preserve-hdcd has its own refusal for 24-bit input.
    const auto preserve = run_hdcd({dir.file("in24.wav"), dir.file("p.wav"), "--preserve-hdcd"});
    EXPECT_EQ(preserve.exit_code, 1);
    EXPECT_EQ(preserve.err, "Error: --preserve-hdcd requires stereo PCM16 input.\n");
    EXPECT_FALSE(file_exists(dir.file("p.wav")));
}

// With --overwrite a file standing at the output path is replaced only by a
// finished output: a job that fails part-way leaves it byte for byte, and a
// job that succeeds replaces it (keeping its permissions) with no other file
// left beside it.
TEST_F(ConversionCli, OverwriteReplacesAnExistingOutputOnlyWhenTheJobSucceeds) {
    // Makes a complete FLAC of the input, whose cut copy then serves as an input that fails
    // part-way through decoding.
    const auto flac = run_hdcd({in(), dir.file("whole.flac"), "--preserve-hdcd", "--quiet"});
    ASSERT_EQ(flac.exit_code, 0) << flac.err;
    std::vector<std::uint8_t> cut = read_file_bytes(dir.file("whole.flac"));
    cut.resize(cut.size() * 3 / 5);  // HDCD is found in the first block; decoding fails later
    write_file_bytes(dir.file("cut.flac"), cut);
    const std::vector<std::uint8_t> kept = {'k', 'e', 'e', 'p'};

    const struct {
        std::string out;
        bool preserve;
    } cases[] = {{"o.wav", false}, {"o.flac", false}, {"p.wav", true}, {"p.flac", true}};
    // Every case starts with the four "keep" bytes at the output, which the failed decode must
    // leave unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        write_file_bytes(dir.file(c.out), kept);
        std::vector<std::string> arguments = {dir.file("cut.flac"), dir.file(c.out), "--overwrite", "--quiet"};
        if (c.preserve) arguments.push_back("--preserve-hdcd");
        const auto failed = run_hdcd(arguments);
        EXPECT_EQ(failed.exit_code, 1);
        EXPECT_EQ(failed.err, "Error while decoding FLAC input.\n");
        EXPECT_EQ(read_file_bytes(dir.file(c.out)), kept);
    }
    // Only the files the test made itself remain, so no temporary output was left behind by the
    // failures.
    EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"in.wav", "whole.flac", "cut.flac", "o.wav", "o.flac",
                                                            "p.wav", "p.flac"}));

    // fresh.wav is a reference made without --overwrite, used to compare the replaced output byte
    // for byte.
    const auto fresh = run_hdcd({in(), dir.file("fresh.wav"), "--quiet"});
    ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
    // A distinct mode on the old file lets the test see that the replacement keeps it.
    ASSERT_EQ(chmod(dir.file("o.wav").c_str(), 0640), 0);
    const auto replaced = run_hdcd({in(), dir.file("o.wav"), "--overwrite", "--quiet"});
    ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
    EXPECT_EQ(read_file_bytes(dir.file("o.wav")), read_file_bytes(dir.file("fresh.wav")));
    struct stat info {};
    ASSERT_EQ(stat(dir.file("o.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Eight names: the seven listed above plus fresh.wav. The successful replacement left no
    // temporary file.
    EXPECT_EQ(directory_names(dir.path()).size(), 8u);
}

// The same file is named in four ways: the path itself, a symbolic link, a hard link and a "./"
// spelling. Each is refused, with or without --overwrite, with nothing on standard output and the
// input unchanged.
TEST_F(ConversionCli, InputAndOutputTheSameFileAreRefused) {
    ASSERT_EQ(symlink(in().c_str(), dir.file("link.wav").c_str()), 0);
    ASSERT_EQ(link(in().c_str(), dir.file("hard.wav").c_str()), 0);
    for (const std::string& out : {in(), dir.file("link.wav"), dir.file("hard.wav"), dir.file("./in.wav")}) {
        SCOPED_TRACE(out);
        for (const bool overwrite : {false, true}) {
            std::vector<std::string> arguments = {in(), out};
            if (overwrite) arguments.push_back("--overwrite");
            const auto result = run_hdcd(arguments);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, "Error: Input and output must be different files.\n");
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(read_file_bytes(in()), original);
        }
    }
}

// A blocker occupies the first temporary name, so the in-place conversion must take the next free
// name and leave the blocker alone.
TEST_F(ConversionCli, EacConvertsInPlaceThroughAFreeTemporaryName) {
    const std::vector<std::uint8_t> blocker = {'b', 'l', 'o', 'c', 'k'};
    write_file_bytes(dir.file("in.tq-hdcd-eac.tmp.wav"), blocker);
    // The reference is an ordinary conversion of the same input, which the in-place result must
    // match.
    const auto reference = run_hdcd({in(), dir.file("reference.wav"), "--quiet"});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;

    const auto result = run_hdcd({"--eac", in(), in()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file_bytes(in()), read_file_bytes(dir.file("reference.wav")));
    EXPECT_EQ(read_file_bytes(dir.file("in.tq-hdcd-eac.tmp.wav")), blocker);
    // Only three names remain, so the temporary file used by the in-place run was removed.
    EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"in.wav", "in.tq-hdcd-eac.tmp.wav", "reference.wav"}));

    // A directory with a dot and a file name without one: the temporary file
    // sits beside the output in that directory.
    ASSERT_EQ(mkdir(dir.file("a.b").c_str(), 0755), 0);
    // The same WAVE bytes under a name without an extension, inside a directory whose name has a
    // dot.
    write_file_bytes(dir.file("a.b/track"), original);
    const auto bare = run_hdcd({"--eac", dir.file("a.b/track"), dir.file("a.b/track")});
    ASSERT_EQ(bare.exit_code, 0) << bare.err;
    EXPECT_EQ(read_file_bytes(dir.file("a.b/track")), read_file_bytes(dir.file("reference.wav")));
    // Only track remains in a.b: the temporary file was made beside it and removed afterwards.
    EXPECT_EQ(directory_names(dir.file("a.b")), std::set<std::string>{"track"});
}

TEST_F(ConversionCli, UnwritableOutputFailsWithoutSuccessLines) {
    // A device that refuses every write (made here, as /dev/full is made).
    const std::string full = dir.file("full");
    // make_char_device fails when device nodes cannot be created; the device cases are then
    // skipped with a note on standard error.
    if (tq::testing::make_char_device(full, 1, 7)) {
        ASSERT_EQ(symlink(full.c_str(), dir.file("full.flac").c_str()), 0);
        for (const std::string& out : {full, dir.file("full.flac")}) {
            for (const bool preserve : {false, true}) {
                SCOPED_TRACE(out + (preserve ? " preserve" : ""));
                std::vector<std::string> arguments = {in(), out, "--overwrite"};
                if (preserve) arguments.push_back("--preserve-hdcd");
                if (preserve && out == full) continue;  // preserve names its container by extension
                const auto result = run_hdcd(arguments);
                EXPECT_EQ(result.exit_code, 1);
                EXPECT_EQ(result.out.find("Complete."), std::string::npos) << result.out;
                EXPECT_NE(result.err.find("Error"), std::string::npos) << result.err;
                struct stat info {};
                // After each run the device is still a character device, not replaced by a regular
                // file.
                EXPECT_TRUE(stat(full.c_str(), &info) == 0 && S_ISCHR(info.st_mode));
            }
        }
    } else {
        std::fprintf(stderr, "device outputs not checked: mknod is refused (not root)\n");
    }
    // A pipe standing at the output path exists: refused without waiting for a writer.
    ASSERT_EQ(mkfifo(dir.file("pipe.wav").c_str(), 0644), 0);
    // Without --overwrite, a FIFO at the output counts as an existing output. The probe opens it
    // without blocking, so the refusal comes at once even though no writer is present.
    const auto pipe = run_hdcd({in(), dir.file("pipe.wav")});
    EXPECT_EQ(pipe.exit_code, 1);
    EXPECT_EQ(pipe.err, "Error: output file exists. Use --overwrite to replace it.\n");

    // Creating the output fails. find is used because other text may come before the error line.
    const auto missing_dir = run_hdcd({in(), dir.file("no/such/dir/out.wav")});
    EXPECT_EQ(missing_dir.exit_code, 1);
    EXPECT_NE(missing_dir.err.find("Error: Unable to create output file: No such file or directory.\n"), std::string::npos) << missing_dir.err;
}

// WAVE output has its sizes written over its header at the end, so a pipe
// cannot take it: refused before anything is written, with the reason. A
// reader drains the pipe meanwhile (and is released if the run never opens it).
TEST_F(ConversionCli, PipeOutputIsRefusedAsNotSeekable) {
    const std::string pipe = dir.file("pipe.wav");
    for (const bool preserve : {false, true}) {
        SCOPED_TRACE(preserve ? "preserve" : "decode");
        // DrainedFifo reads from the pipe while the run goes on. finish returns the bytes it
        // received, so zero means nothing was written.
        tq::testing::DrainedFifo fifo(pipe);
        std::vector<std::string> arguments = {in(), pipe, "--overwrite", "--quiet"};
        if (preserve) arguments.push_back("--preserve-hdcd");
        const auto result = run_hdcd(arguments);
        const std::size_t drained = fifo.finish().size();
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "Error: Output is not seekable; WAVE output needs a file that can be rewritten.\n");
        EXPECT_EQ(drained, 0u);
        struct stat info {};
        EXPECT_TRUE(stat(pipe.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
        // Removed each round so the next DrainedFifo starts with a fresh pipe.
        std::remove(pipe.c_str());
    }
}

// A FLAC input whose audio differs from its MD5 signature is refused at the
// end of the decode, whatever the output and mode, and no output is left; an
// existing output stays as it was. A stream without a signature is taken.
TEST_F(ConversionCli, FlacWhoseMd5DiffersIsRefusedWithoutOutput) {
    // Needs the flac command-line tool to produce a stream with a real MD5 signature.
    TQ_REQUIRE_TOOL("flac");
    ASSERT_EQ(tq::testing::encode_flac_with_tool(in(), dir.file("good.flac")).exit_code, 0);
    std::vector<std::uint8_t> bytes = read_file_bytes(dir.file("good.flac"));
    // Changing one byte of the stored signature makes it disagree with the audio.
    tq::testing::flip_flac_md5_byte(bytes);
    write_file_bytes(dir.file("bad_md5.flac"), bytes);
    for (const std::string out : {"out.wav", "out.flac"}) {
        for (const bool preserve : {false, true}) {
            SCOPED_TRACE(out + (preserve ? " preserve" : ""));
            std::vector<std::string> arguments = {dir.file("bad_md5.flac"), dir.file(out), "--quiet"};
            if (preserve) arguments.push_back("--preserve-hdcd");
            const auto result = run_hdcd(arguments);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, "Error: FLAC input does not match its MD5 signature.\n");
            EXPECT_FALSE(file_exists(dir.file(out)));
        }
    }
    // With --overwrite, an existing output must still be left as it was when the signature check
    // fails.
    write_file_bytes(dir.file("kept.wav"), {'o', 'l', 'd'});
    const auto over = run_hdcd({dir.file("bad_md5.flac"), dir.file("kept.wav"), "--overwrite", "--quiet"});
    EXPECT_EQ(over.exit_code, 1);
    EXPECT_EQ(read_file_bytes(dir.file("kept.wav")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));

    // With the signature cleared there is nothing to compare against, so the same audio is
    // accepted.
    tq::testing::clear_flac_md5(bytes);
    write_file_bytes(dir.file("unsigned.flac"), bytes);
    const auto unsigned_run = run_hdcd({dir.file("unsigned.flac"), dir.file("unsigned.wav"), "--quiet"});
    EXPECT_EQ(unsigned_run.exit_code, 0) << unsigned_run.err;
    // The untouched stream converts, which shows that only the signature caused the refusals.
    const auto good_run = run_hdcd({dir.file("good.flac"), dir.file("good.wav"), "--quiet"});
    EXPECT_EQ(good_run.exit_code, 0) << good_run.err;
}

// A copy of the program with its own libFLAC.so.12 beside it.
class FlacSwitchedOff : public ConversionCli {
protected:
    // Copies the program into bin/ with mode 0755. The "empty" kind puts a zero-byte libFLAC.so.12
    // beside it, which cannot be loaded; other kinds add no library.
    std::string program_with(const std::string& library_kind) {
        const std::string bin = dir.file("bin");
        mkdir(bin.c_str(), 0755);
        write_file_bytes(bin + "/tq-hdcd", read_file_bytes(TQ_HDCD_EXE));
        chmod((bin + "/tq-hdcd").c_str(), 0755);
        if (library_kind == "empty") write_file_bytes(bin + "/libFLAC.so.12", {});
        return bin + "/tq-hdcd";
    }
};

TEST_F(FlacSwitchedOff, StatusAndJobs) {
    // The unmodified program finds libFLAC, and the status command exits 0.
    const auto available = run_hdcd({"--flac-status"});
    EXPECT_EQ(available.exit_code, 0);
    EXPECT_EQ(available.out, "FLAC support: available\n");

    const std::string program = program_with("empty");
    const auto empty = tq::testing::run_process({program, "--flac-status"});
    // The status command exits with 2 when the library cannot be used. The loader's reason follows
    // in parentheses.
    EXPECT_EQ(empty.exit_code, 2);
    EXPECT_EQ(empty.out.rfind("FLAC support: unavailable\nUnable to load libFLAC.so.12 (", 0), 0u) << empty.out;

    // WAVE jobs do not need libFLAC; FLAC jobs say why they cannot run.
    const auto wav = tq::testing::run_process({program, in(), dir.file("ok.wav"), "--quiet"});
    // WAVE output succeeds without the library.
    EXPECT_EQ(wav.exit_code, 0) << wav.err;
    const auto flac = tq::testing::run_process({program, in(), dir.file("no.flac"), "--quiet"});
    EXPECT_EQ(flac.exit_code, 1);
    EXPECT_EQ(flac.err.rfind("Error: Unable to load libFLAC.so.12 (", 0), 0u) << flac.err;
    EXPECT_FALSE(file_exists(dir.file("no.flac")));
    // With a tag option and FLAC output, building the Vorbis comment needs the library and fails
    // first, so not even the pre-check line reaches standard output.
    const auto tagged = tq::testing::run_process({program, in(), dir.file("no.flac"), "--title", "T"});
    EXPECT_EQ(tagged.exit_code, 1);
    EXPECT_EQ(tagged.out, "");  // the tag comment fails before the pre-check

    // A stub with every export but the last one the binding needs.
    const std::vector<std::string> exports = {
        "FLAC__stream_decoder_new", "FLAC__stream_decoder_delete", "FLAC__stream_decoder_set_md5_checking",
        "FLAC__stream_decoder_set_metadata_respond", "FLAC__stream_decoder_init_file",
        "FLAC__stream_decoder_process_single", "FLAC__stream_decoder_process_until_end_of_metadata",
        "FLAC__stream_decoder_get_state", "FLAC__stream_decoder_finish", "FLAC__stream_encoder_new",
        "FLAC__stream_encoder_delete", "FLAC__stream_encoder_set_channels",
        "FLAC__stream_encoder_set_bits_per_sample", "FLAC__stream_encoder_set_sample_rate",
        "FLAC__stream_encoder_set_compression_level", "FLAC__stream_encoder_set_verify",
        "FLAC__stream_encoder_set_total_samples_estimate", "FLAC__stream_encoder_set_metadata",
        "FLAC__stream_encoder_init_FILE", "FLAC__stream_encoder_process_interleaved", "FLAC__stream_encoder_finish",
        "FLAC__metadata_object_clone", "FLAC__metadata_object_delete", "FLAC__metadata_object_new",
        "FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair"};
    // The stub overwrites the empty file at the same path. Status then names the one export the
    // stub lacks.
    tq::testing::build_stub_shared_library(dir.file("bin/libFLAC.so.12"), exports, dir.path());
    const auto stub = tq::testing::run_process({program, "--flac-status"});
    EXPECT_EQ(stub.exit_code, 2);
    EXPECT_EQ(stub.out,
              "FLAC support: unavailable\nlibFLAC.so.12 is missing required export: "
              "FLAC__metadata_object_vorbiscomment_append_comment\n");
}

}  // namespace
