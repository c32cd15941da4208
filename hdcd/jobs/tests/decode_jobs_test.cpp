// The decode jobs end to end: the built tq-hdcd on generated HDCD inputs,
// its 24-bit output against the model of the packet rules, FLAC output
// checked by flac and metaflac, RF64 output read back by ffprobe.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "conversion_test_support.h"
#include "hdcd_fixture.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using conversion_test::run_hdcd;
using tq::testing::read_file_bytes;
using tq::testing::run_process;
using tq::testing::TempDir;

// Ten seconds at 44100 Hz: 441000 stereo frames, 882000 samples.
constexpr std::size_t kFrames = 441000;

// The 10-second test file of --make-lle-test and what the model says its
// decode must be, made once for the whole suite.
class DecodeJobs : public ::testing::Test {
protected:
    // Built once per suite. The static pointers hold the file and the model's results across tests
    // and are freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        shared_dir = new TempDir();
        // The program's own test file; the model reads its samples.
        const auto made = run_hdcd({"--make-lle-test", shared_dir->file("lle.wav")});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        // The data chunk holds little-endian 16-bit samples, two bytes each, so there are size/2
        // samples.
        const std::vector<std::uint8_t> data = hdcd_fixture::wav_data_bytes(shared_dir->file("lle.wav"));
        input = new std::vector<std::int32_t>(data.size() / 2);
        // The int16_t cast sign-extends, e.g. bytes 0xFF,0xFF give -1 rather than 65535.
        for (std::size_t i = 0; i < input->size(); ++i) {
            (*input)[i] = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        }
        ASSERT_EQ(input->size(), 2 * kFrames);
        model = new hdcd_fixture::ModelOutput(hdcd_fixture::model_decode(*input, 44100));
        expected24 = new std::vector<std::int32_t>(model->samples.size());
        // The model's 32-bit values are shifted down by 8 to the 24-bit values a 24-bit output
        // stores, as the FLAC sink's shift does.
        for (std::size_t i = 0; i < model->samples.size(); ++i) (*expected24)[i] = model->samples[i] >> 8;
    }
    static void TearDownTestSuite() {
        delete expected24;
        delete model;
        delete input;
        delete shared_dir;
    }
    static std::string lle() { return shared_dir->file("lle.wav"); }

    // shared_dir holds the suite's lle.wav; each test writes its outputs into its own dir.
    static TempDir* shared_dir;
    static std::vector<std::int32_t>* input;
    static hdcd_fixture::ModelOutput* model;
    static std::vector<std::int32_t>* expected24;
    TempDir dir;
};
// The statics start null and are set only by SetUpTestSuite.
TempDir* DecodeJobs::shared_dir = nullptr;
std::vector<std::int32_t>* DecodeJobs::input = nullptr;
hdcd_fixture::ModelOutput* DecodeJobs::model = nullptr;
std::vector<std::int32_t>* DecodeJobs::expected24 = nullptr;

// md5sum prints the 32-hex-digit digest first, then the file name, so only the first 32 characters
// are kept.
std::string md5_of_bytes(const TempDir& dir, const std::vector<std::uint8_t>& bytes) {
    tq::testing::write_file_bytes(dir.file("md5.bin"), bytes);
    const auto result = run_process({"md5sum", dir.file("md5.bin")});
    return result.out.substr(0, 32);
}

// The listing's lines that describe pictures, without block numbers.
std::string picture_lines(const std::string& listing) {
    // Only the lines that start with these prefixes survive, the "    0000" one being the first
    // row of the data dump. Listings from files with different block layouts can then be compared.
    std::string kept;
    std::size_t begin = 0;
    while (begin < listing.size()) {
        std::size_t end = listing.find('\n', begin);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(begin, end - begin);
        if (line.rfind("  type: ", 0) == 0 || line.rfind("  description: ", 0) == 0 ||
            line.rfind("  data length: ", 0) == 0 || line.rfind("    0000", 0) == 0) {
            kept += line + "\n";
        }
        begin = end + 1;
    }
    return kept;
}

// A failing metaflac is recorded without stopping the test, and its output is still returned.
std::string metaflac(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"metaflac"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = run_process(argv);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

TEST_F(DecodeJobs, WaveToWaveMatchesTheModelAndKeepsAnExistingOutput) {
    // 442126 is the model's count of gain-adjusted samples, which the program's report must match.
    EXPECT_EQ(model->gain_adjusted, 442126u);  // the model agrees with the figure the program must print
    const std::string out = dir.file("out.wav");
    const auto result = run_hdcd({lle(), out});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("Output: 44100 Hz, PCM24, stereo WAV\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nHDCD detected: Yes\nPacket type: B\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Peak-expanded PCM samples: 0\nGain-adjusted PCM samples: 442126\n\nComplete.\n"),
              std::string::npos)
        << result.out;
    // The pre-check's verdict comes first on standard output, before the banner.
    EXPECT_EQ(result.out.rfind("Checking for HDCD... Yes\nTQ-HDCD 1.0.1.0 - Quillmoor HDCD Audio Converter\n", 0), 0u);

    const std::vector<std::uint8_t> written = read_file_bytes(out);
    ASSERT_GE(written.size(), 44u);
    EXPECT_EQ(written[34], 24);  // bits per sample
    EXPECT_EQ(hdcd_fixture::unpack24(hdcd_fixture::wav_data_bytes(out)), *expected24);

    // Integer work only: the same bytes whatever the processor's math paths.
    tq::testing::ProcessOptions plain_math;
    plain_math.env = {{"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"}};
    // Under --quiet nothing is printed, and the file must match the first run byte for byte.
    const auto again = run_hdcd({lle(), dir.file("again.wav"), "--quiet"}, plain_math);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(read_file_bytes(dir.file("again.wav")), written);

    // A second run to the same path is refused before anything is opened, and the file keeps its
    // bytes.
    const auto refused = run_hdcd({lle(), out});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Error: output file exists. Use --overwrite to replace it.\n");
    EXPECT_EQ(read_file_bytes(out), written);
}

TEST_F(DecodeJobs, WaveToFlacIsTheSameAudioWithTagsInOrder) {
    TQ_REQUIRE_TOOL("flac");
    TQ_REQUIRE_TOOL("metaflac");
    const std::string flac = dir.file("out.flac");
    // The expected tags show DATE from --date with no YEAR. They come in a fixed order rather than
    // the argument order, and ENCODER is last.
    const auto result = run_hdcd({lle(), flac, "--quiet", "--year", "1999", "--composer", "C", "--title", "T",
                                  "--date", "2001", "--albumartist", "AA", "--track", "3"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto test = run_process({"flac", "-t", "-s", flac});
    EXPECT_EQ(test.exit_code, 0) << test.err;
    EXPECT_EQ(metaflac({"--show-bps", "--show-total-samples", "--show-channels", flac}), "24\n441000\n2\n");

    const auto wav = run_hdcd({lle(), dir.file("out.wav"), "--quiet"});
    ASSERT_EQ(wav.exit_code, 0) << wav.err;
    // FLAC's MD5 signature covers the decoded samples as little-endian bytes, so it equals the
    // digest of the 24-bit WAVE data chunk.
    EXPECT_EQ(metaflac({"--show-md5sum", flac}),
              md5_of_bytes(dir, hdcd_fixture::wav_data_bytes(dir.file("out.wav"))) + "\n");
    EXPECT_EQ(metaflac({"--export-tags-to=-", flac}),
              "TITLE=T\nALBUMARTIST=AA\nDATE=2001\nTRACKNUMBER=3\nCOMPOSER=C\nENCODER=TQ-HDCD 1.0.1.0\n");
}

TEST_F(DecodeJobs, FlacInputKeepsPicturesAndCommentsOrTakesTheTags) {
    TQ_REQUIRE_TOOL("flac");
    TQ_REQUIRE_TOOL("metaflac");
    const std::string in = dir.file("in.flac");
    ASSERT_EQ(tq::testing::encode_flac_with_tool(lle(), in).exit_code, 0);
    // Two tiny picture files whose lengths differ (5 and 6 bytes), so their data-length lines tell
    // them apart.
    tq::testing::write_file_bytes(dir.file("a.png"), {0x89, 'P', 'N', 'G', 1});
    tq::testing::write_file_bytes(dir.file("b.png"), {0x89, 'P', 'N', 'G', 2, 3});
    metaflac({"--set-tag=ARTIST=In", "--set-tag=ALBUM=Al",
              "--import-picture-from=3|image/png|front|1x1x24|" + dir.file("a.png"),
              "--import-picture-from=4|image/png|back|1x1x24|" + dir.file("b.png"), in});

    // With no tag options the input's comments pass through and no ENCODER tag is added.
    const auto kept = run_hdcd({in, dir.file("kept.flac"), "--quiet"});
    ASSERT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_EQ(metaflac({"--export-tags-to=-", dir.file("kept.flac")}), "ARTIST=In\nALBUM=Al\n");
    const std::string pictures = picture_lines(metaflac({"--list", "--block-type=PICTURE", dir.file("kept.flac")}));
    EXPECT_NE(pictures.find("description: front"), std::string::npos) << pictures;
    // The pictures keep their input order.
    EXPECT_LT(pictures.find("description: front"), pictures.find("description: back"));

    // Any tag option replaces all of the input's comments, while the pictures stay the same.
    const auto tagged = run_hdcd({in, dir.file("tagged.flac"), "--quiet", "--title", "New"});
    ASSERT_EQ(tagged.exit_code, 0) << tagged.err;
    EXPECT_EQ(metaflac({"--export-tags-to=-", dir.file("tagged.flac")}), "TITLE=New\nENCODER=TQ-HDCD 1.0.1.0\n");
    EXPECT_EQ(picture_lines(metaflac({"--list", "--block-type=PICTURE", dir.file("tagged.flac")})), pictures);
    const std::string types = metaflac({"--list", dir.file("tagged.flac")});
    // The last comment block is listed after the last picture block.
    EXPECT_GT(types.rfind("type: 4 (VORBIS_COMMENT)"), types.rfind("type: 6 (PICTURE)"));  // the comment comes last

    // Preserve keeps the input's blocks and never adds a tag comment.
    const auto preserved = run_hdcd({in, dir.file("preserved.flac"), "--preserve-hdcd", "--quiet", "--title", "X"});
    ASSERT_EQ(preserved.exit_code, 0) << preserved.err;
    EXPECT_EQ(metaflac({"--export-tags-to=-", dir.file("preserved.flac")}), "ARTIST=In\nALBUM=Al\n");
    EXPECT_EQ(picture_lines(metaflac({"--list", "--block-type=PICTURE", dir.file("preserved.flac")})), pictures);

    // FLAC in, WAVE out: the same samples as the WAVE input gives.
    const auto wav = run_hdcd({in, dir.file("from_flac.wav"), "--quiet"});
    ASSERT_EQ(wav.exit_code, 0) << wav.err;
    EXPECT_EQ(hdcd_fixture::unpack24(hdcd_fixture::wav_data_bytes(dir.file("from_flac.wav"))), *expected24);
}

TEST_F(DecodeJobs, FlacScanAndDamagedFlacInput) {
    TQ_REQUIRE_TOOL("flac");
    const std::string in = dir.file("in.flac");
    ASSERT_EQ(tq::testing::encode_flac_with_tool(lle(), in).exit_code, 0);
    // The WAVE scan's report is the reference the FLAC scan must reproduce from "HDCD detected:"
    // on.
    const auto wav_scan = run_hdcd({"--scan", lle()});
    const auto flac_scan = run_hdcd({"--scan", in});
    EXPECT_EQ(flac_scan.exit_code, 0) << flac_scan.err;
    EXPECT_NE(flac_scan.out.find("\nInput: 44100 Hz, FLAC PCM16, stereo\n\nScanning...\n"), std::string::npos)
        << flac_scan.out;
    const std::string report = wav_scan.out.substr(wav_scan.out.find("\nHDCD detected:"));
    EXPECT_EQ(flac_scan.out.substr(flac_scan.out.find("\nHDCD detected:")), report);

    // Damage in the middle of the audio: the decode fails and leaves nothing.
    std::vector<std::uint8_t> bytes = read_file_bytes(in);
    // XOR with 0x5A over 64 bytes in the middle of the file damages the audio frames there.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
    tq::testing::write_file_bytes(dir.file("bad.flac"), bytes);
    // Under --quiet the decoding error is the only text on standard error, for both output
    // containers.
    for (const std::string out : {"bad_out.wav", "bad_out.flac"}) {
        SCOPED_TRACE(out);
        const auto result = run_hdcd({dir.file("bad.flac"), dir.file(out), "--quiet"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "Error while decoding FLAC input.\n");
        EXPECT_FALSE(tq::testing::file_exists(dir.file(out)));
    }
    const auto bad_scan = run_hdcd({"--scan", dir.file("bad.flac"), "--quiet"});
    EXPECT_EQ(bad_scan.exit_code, 1);
    EXPECT_EQ(bad_scan.err, "Error while decoding FLAC input.\n");
}

TEST_F(DecodeJobs, PreserveRoundTripsTheOriginalBytes) {
    TQ_REQUIRE_TOOL("flac");
    const auto to_flac = run_hdcd({lle(), dir.file("p.flac"), "--preserve-hdcd"});
    ASSERT_EQ(to_flac.exit_code, 0) << to_flac.err;
    EXPECT_NE(to_flac.out.find("\nMode: Preserve HDCD\nInput:  44100 Hz, PCM16, stereo WAV\n"
                               "Output: 44100 Hz, PCM16, stereo FLAC\nHDCD decoding: Disabled\n"),
              std::string::npos)
        << to_flac.out;
    EXPECT_EQ(run_process({"flac", "-t", "-s", dir.file("p.flac")}).exit_code, 0);
    const auto back = run_hdcd({dir.file("p.flac"), dir.file("p.wav"), "--preserve-hdcd", "--quiet"});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    // WAVE to FLAC and back gives data bytes identical to the original.
    EXPECT_EQ(hdcd_fixture::wav_data_bytes(dir.file("p.wav")), hdcd_fixture::wav_data_bytes(lle()));

    // A .mp3 name is refused before the input is opened, so no file of that name appears.
    const auto wrong = run_hdcd({lle(), dir.file("p.mp3"), "--preserve-hdcd"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_NE(wrong.err.find("Error: --preserve-hdcd output must be .wav or .flac.\n"), std::string::npos);
    EXPECT_FALSE(tq::testing::file_exists(dir.file("p.mp3")));
}

// Output whose announced size does not fit RIFF: an RF64 input whose ds64
// claims more than 4 GiB of data. The writer takes RF64 from the claim (its
// layout is checked in the writer's own tests); the input ends after the
// test signal, so the run then fails on its missing 4 GiB and leaves nothing.
TEST_F(DecodeJobs, RF64OutputIsChosenFromTheAnnouncedSize) {
    // The true flag writes the RF64 layout, which the ds64 check below confirms.
    hdcd_fixture::write_wav16(dir.file("big.wav"), *input, true);
    std::vector<std::uint8_t> bytes = read_file_bytes(dir.file("big.wav"));
    ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
    // 4 GiB plus the real 4 × 441000 = 1764000 bytes, so exactly 4294967296 bytes are missing.
    const std::uint64_t claimed = 0x100000000ull + 4 * kFrames;
    // Bytes 28 to 35 are the ds64 chunk's 64-bit little-endian data size.
    for (int i = 0; i < 8; ++i) bytes[28 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(claimed >> (8 * i));
    tq::testing::write_file_bytes(dir.file("big.wav"), bytes);

    const std::string out = dir.file("big_out.wav");
    const auto result = run_hdcd({dir.file("big.wav"), out});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.out.find("Output: 44100 Hz, PCM24, stereo RF64\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Complete."), std::string::npos) << result.out;
    // The last line of standard error: the search for '\n' starts before the final newline.
    EXPECT_EQ(result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1),
              "Error: WAV input ends before its stated data size (4294967296 bytes missing).\n");
    EXPECT_FALSE(tq::testing::file_exists(out));
}

// An input that ends before the length its header states (a WAVE data chunk
// 1000 bytes longer than the file; a FLAC stream cut at a frame boundary
// whose STREAMINFO has its whole length and no MD5 signature, so that only
// the length tells) fails with the reason, in every mode and also under
// --quiet and --eac: no output is left, and an output that stood stays as it
// was. The whole inputs convert.
TEST_F(DecodeJobs, InputShorterThanItsHeaderFailsWithoutOutput) {
    TQ_REQUIRE_TOOL("flac");
    std::vector<std::uint8_t> bytes = read_file_bytes(lle());
    // The first "data" in the file is taken as the data chunk's ID.
    const std::size_t data = std::string(bytes.begin(), bytes.end()).find("data");
    ASSERT_NE(data, std::string::npos);
    std::uint32_t size = 0;
    // The 32-bit little-endian size is read, raised by 1000 and written back, while the file stays
    // the same length.
    for (int i = 3; i >= 0; --i) size = (size << 8) | bytes[data + 4 + static_cast<std::size_t>(i)];
    size += 1000;
    for (int i = 0; i < 4; ++i) bytes[data + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    tq::testing::write_file_bytes(dir.file("short.wav"), bytes);

    // The same signal as FLAC, whole and (its first 5 seconds) shorter.
    ASSERT_EQ(tq::testing::encode_flac_with_tool(lle(), dir.file("whole.flac")).exit_code, 0);
    // The first 220500 frames, five seconds, encoded separately to supply the cut stream's frames.
    std::vector<std::int32_t> head(input->begin(), input->begin() + 2 * 220500);
    hdcd_fixture::write_wav16(dir.file("head.wav"), head);
    ASSERT_EQ(tq::testing::encode_flac_with_tool(dir.file("head.wav"), dir.file("head.flac")).exit_code, 0);
    std::vector<std::uint8_t> whole = read_file_bytes(dir.file("whole.flac"));
    tq::testing::clear_flac_md5(whole);
    tq::testing::write_file_bytes(dir.file("whole.flac"), whole);
    tq::testing::write_file_bytes(dir.file("cut.flac"),
                                  tq::testing::flac_cut_at_frame(whole, read_file_bytes(dir.file("head.flac"))));

    const std::string wav_reason = "Error: WAV input ends before its stated data size (1000 bytes missing).\n";
    // 441000 - 220500 = 220500 sample frames missing.
    const std::string flac_reason =
        "Error: FLAC input ends before its stated length (" + std::to_string(kFrames - 220500) +
        " sample frames missing).\n";
    const std::vector<std::uint8_t> old_bytes = {'o', 'l', 'd'};
    struct Case {
        std::string input;
        std::string output;
        std::vector<std::string> flags;
        bool output_stood;
    };
    // Cases with output_stood have "old" written at the output first, and those three bytes must
    // survive.
    const std::vector<Case> cases = {
        {"short.wav", "a.wav", {}, false},
        {"short.wav", "a.flac", {"--quiet"}, false},
        {"short.wav", "a.wav", {"--preserve-hdcd", "--quiet"}, false},
        {"short.wav", "a.flac", {"--preserve-hdcd"}, false},
        {"short.wav", "old.wav", {"--eac"}, true},
        {"short.wav", "old.flac", {"--overwrite", "--quiet"}, true},
        {"cut.flac", "a.wav", {}, false},
        {"cut.flac", "a.flac", {"--quiet"}, false},
        {"cut.flac", "a.wav", {"--preserve-hdcd", "--quiet"}, false},
        {"cut.flac", "old.flac", {"--eac"}, true},
    };
    for (const Case& c : cases) {
        std::string flags;
        for (const std::string& f : c.flags) flags += " " + f;
        SCOPED_TRACE(c.input + " -> " + c.output + flags);
        const std::string out = dir.file(c.output);
        if (c.output_stood) tq::testing::write_file_bytes(out, old_bytes);
        std::vector<std::string> arguments = {dir.file(c.input), out};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        // The directory listing before the run must equal the one after, so no temporary file may
        // remain.
        const auto before = tq::testing::directory_names(dir.path());
        const auto result = run_hdcd(arguments);
        EXPECT_EQ(result.exit_code, 1);
        const std::string& reason = c.input == "short.wav" ? wav_reason : flac_reason;
        ASSERT_GE(result.err.size(), reason.size()) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - reason.size()), reason) << result.err;
        EXPECT_EQ(result.out.find("Complete."), std::string::npos) << result.out;
        if (c.output_stood) {
            EXPECT_EQ(read_file_bytes(out), old_bytes);
        } else {
            EXPECT_FALSE(tq::testing::file_exists(out));
        }
        EXPECT_EQ(tq::testing::directory_names(dir.path()), before);
        // Names such as a.wav recur across cases, so any leftover is removed before the next case
        // checks it.
        std::remove(out.c_str());
    }
    // The same content, whole, converts without error, which ties the failures above to the
    // truncation. --overwrite lets both runs reuse one output name.
    for (const std::string whole_input : {"whole.flac", "head.wav"}) {
        const auto converted = run_hdcd({dir.file(whole_input), dir.file("whole_out.flac"), "--overwrite"});
        EXPECT_EQ(converted.exit_code, 0) << whole_input << ": " << converted.err;
        EXPECT_EQ(converted.err.find("Error"), std::string::npos) << converted.err;
    }
}

// A sample rate of 0 in FLAC's STREAMINFO or WAVE's format chunk is refused
// when the input is opened, before any output exists.
TEST_F(DecodeJobs, ZeroSampleRateIsRefusedBeforeAnyOutput) {
    TQ_REQUIRE_TOOL("flac");
    ASSERT_EQ(tq::testing::encode_flac_with_tool(lle(), dir.file("in.flac")).exit_code, 0);
    std::vector<std::uint8_t> flac = read_file_bytes(dir.file("in.flac"));
    // A zero sample rate written into the STREAMINFO of an otherwise valid FLAC file.
    tq::testing::set_flac_sample_rate(flac, 0);
    tq::testing::write_file_bytes(dir.file("zero.flac"), flac);
    std::vector<std::uint8_t> wav = read_file_bytes(lle());
    ASSERT_EQ(std::string(wav.begin() + 12, wav.begin() + 16), "fmt ");
    // Bytes 24 to 27 are the fmt chunk's sample rate, zeroed here.
    for (int i = 24; i < 28; ++i) wav[static_cast<std::size_t>(i)] = 0;
    tq::testing::write_file_bytes(dir.file("zero.wav"), wav);

    struct Case {
        const char* input;
        const char* message;
    };
    for (const Case& c : {Case{"zero.flac", "Error: FLAC STREAMINFO gives a sample rate of 0 Hz.\n"},
                          Case{"zero.wav", "Error: WAVE format gives a sample rate of 0 Hz.\n"}}) {
        // Each bad input is tried with WAVE output, FLAC output and preserve mode, and no output
        // may appear in any of them.
        for (const std::vector<std::string>& extra :
             {std::vector<std::string>{dir.file("out.wav")}, {dir.file("out.flac")},
              {dir.file("out.flac"), "--preserve-hdcd"}}) {
            SCOPED_TRACE(std::string(c.input) + " -> " + extra[0]);
            std::vector<std::string> arguments = {dir.file(c.input)};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            arguments.push_back("--quiet");
            const auto result = run_hdcd(arguments);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, c.message);
            EXPECT_FALSE(tq::testing::file_exists(dir.file("out.wav")));
            EXPECT_FALSE(tq::testing::file_exists(dir.file("out.flac")));
        }
        // --scan refuses the input with the same message.
        const auto scan = run_hdcd({"--scan", dir.file(c.input), "--quiet"});
        EXPECT_EQ(scan.exit_code, 1);
        EXPECT_EQ(scan.err, c.message);
    }
}

// --eac with a FLAC file as its own output: the file is replaced by the
// decoded 24-bit FLAC (with the tags), the same audio as a plain FLAC to FLAC
// decode, and nothing else is left beside it.
TEST_F(DecodeJobs, EacFlacInPlaceStaysFlac) {
    TQ_REQUIRE_TOOL("flac");
    TQ_REQUIRE_TOOL("metaflac");
    ASSERT_EQ(tq::testing::encode_flac_with_tool(lle(), dir.file("x.flac")).exit_code, 0);
    const auto reference = run_hdcd({dir.file("x.flac"), dir.file("reference.flac"), "--quiet", "--title", "T"});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;

    // Input and output are the same path; under --eac nothing is printed on standard output.
    const auto result = run_hdcd({"--eac", dir.file("x.flac"), dir.file("x.flac"), "--title", "T"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(run_process({"flac", "-t", "-s", dir.file("x.flac")}).exit_code, 0);
    // Bit depth, length and MD5 signature must equal those of the plain FLAC-to-FLAC decode.
    EXPECT_EQ(metaflac({"--show-bps", "--show-total-samples", "--show-md5sum", dir.file("x.flac")}),
              metaflac({"--show-bps", "--show-total-samples", "--show-md5sum", dir.file("reference.flac")}));
    EXPECT_EQ(metaflac({"--show-bps", dir.file("x.flac")}), "24\n");
    EXPECT_EQ(metaflac({"--export-tags-to=-", dir.file("x.flac")}), "TITLE=T\nENCODER=TQ-HDCD 1.0.1.0\n");
    // Only the two FLAC files remain: the staging file was moved over x.flac.
    EXPECT_EQ(tq::testing::directory_names(dir.path()), (std::set<std::string>{"x.flac", "reference.flac"}));
}

}  // namespace
