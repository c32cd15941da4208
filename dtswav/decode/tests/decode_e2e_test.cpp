// tq-dts-wav x y.wav / y.flac on real tq-dts streams, judged against FFmpeg's
// own decode of the same stream and against the flac tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dtswav/tests/dts_carrier_fixture.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::dtswav {
namespace {

using namespace tq::testing;
using dtswav::testing::Bytes;

// Runs the built converter with the given arguments; the executable path comes from the
// TQ_DTSWAV_EXE macro and the options pass straight to run_process.
ProcessResult run_dts_wav(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
    std::vector<std::string> argv = {TQ_DTSWAV_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, options);
}

// One test stream: its rate, channel count, number of 1024-sample DTS frames and the "Decoded:"
// line the converter must print for it.
struct StreamCase {
    const char* name;
    std::uint32_t rate;
    int channels;
    std::size_t dts_frames;
    const char* decoded_line;
};

// 9 x 1024 stereo samples fill two 4608-sample FLAC frames exactly; 5 x 1024
// 5.1 samples leave a last frame of 512.
const StreamCase kStreams[] = {
    {"stereo 44.1 kHz", 44100, 2, 9, "Decoded: 44100 Hz, 2 ch (stereo), PCM24 output\n"},
    {"5.1 48 kHz", 48000, 6, 5, "Decoded: 48000 Hz, 6 ch (5.1(side)), PCM24 output\n"},
};

// Asks the fixture for dts_frames x 1024 - 600 input samples, e.g. 9 x 1024 - 600 = 8616 for the
// stereo case.
const Bytes& stream_of(const StreamCase& c) {
    // 600 samples short of whole frames: tq-dts pads the last one, and the
    // padding covers the decoder's 480-sample delay, so no frame is added.
    return dtswav::testing::encoded_dts_stream(c.rate, c.dts_frames * 1024 - 600, c.channels);
}

// The 24-bit value of each decoder format, written out here on its own.
std::int32_t reference_from_s32(std::int32_t x) {
    // The same rule as the converter's S32 path, written with llabs and clamp: 384 gives 2, -384
    // gives -2, INT32_MAX clamps to 8388607.
    const std::int64_t magnitude = (std::llabs(static_cast<std::int64_t>(x)) + 128) >> 8;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(x < 0 ? -magnitude : magnitude, -8388608, 8388607));
}

// Clamps to -1.0..8388607/8388608 before scaling by 2^23 and truncating, so 1.0 gives 8388607 and
// -1.0 gives -8388608.
std::int32_t reference_from_float(float x) {
    if (std::isnan(x)) return 0;
    return static_cast<std::int32_t>(std::trunc(std::clamp(static_cast<double>(x), -1.0, 8388607.0 / 8388608.0) *
                                                8388608.0));
}

// FFmpeg's own decode of a raw DTS file, in the decoder's own sample format
// (asked for 32-bit integers as the converter asks), turned into 24-bit
// samples packed as 3 little-endian bytes.
Bytes ffmpeg_reference_pcm24(const std::string& dts_path) {
    // Asks ffprobe which sample format the DTS decoder delivers with s32p requested; the output
    // holds just the format name on its first line.
    const ProcessResult probe = run_process({"ffprobe", "-v", "error", "-request_sample_fmt", "s32p", "-f", "dts",
                                             "-select_streams", "a:0", "-show_entries", "stream=sample_fmt", "-of",
                                             "default=nw=1:nk=1", dts_path});
    std::string format = probe.out.substr(0, probe.out.find('\n'));
    // Maps the planar format to the packed raw format ffmpeg writes below; anything but fltp or
    // s32p falls back to s16le, and the next check flags a format outside the three.
    const std::string raw = format == "fltp" ? "f32le" : format == "s32p" ? "s32le" : "s16le";
    EXPECT_TRUE(format == "fltp" || format == "s32p" || format == "s16p") << "decoder format " << format;
    const ProcessResult decoded = run_process(
        {"ffmpeg", "-v", "error", "-request_sample_fmt", "s32p", "-f", "dts", "-i", dts_path, "-f", raw, "-"});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    Bytes out;
    // s16le samples are 2 bytes, f32le and s32le 4; the loop condition drops a trailing partial
    // sample rather than reading past the end.
    const std::size_t width = raw == "s16le" ? 2 : 4;
    for (std::size_t at = 0; at + width <= decoded.out.size(); at += width) {
        std::int32_t v;
        if (raw == "f32le") {
            float f;
            std::memcpy(&f, decoded.out.data() + at, 4);
            v = reference_from_float(f);
        } else if (raw == "s32le") {
            std::int32_t s;
            std::memcpy(&s, decoded.out.data() + at, 4);
            v = reference_from_s32(s);
        } else {
            std::int16_t s;
            std::memcpy(&s, decoded.out.data() + at, 2);
            // Exact scaling, as the converter does for 16-bit samples: -32768 becomes -8388608.
            v = s * 256;
        }
        // Three bytes, low byte first, as in 24-bit WAVE data: -2 is written FE FF FF.
        for (int shift = 0; shift < 24; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return out;
}

// The expected 44-byte header for 24-bit integer PCM at the given rate and channel count.
Bytes wav_header(std::uint32_t rate, int channels, std::uint32_t data_bytes) {
    Bytes h = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after its own field: 36 header bytes plus the data.
    put_u32le(h, data_bytes + 36);
    for (const char ch : std::string("WAVEfmt ")) h.push_back(static_cast<std::uint8_t>(ch));
    put_u32le(h, 16);
    put_u16le(h, 1);
    put_u16le(h, static_cast<std::uint32_t>(channels));
    put_u32le(h, rate);
    // Byte rate and block align at 3 bytes per sample: stereo at 44100 Hz gives 264600 and 6.
    put_u32le(h, rate * static_cast<std::uint32_t>(channels) * 3);
    put_u16le(h, static_cast<std::uint32_t>(channels) * 3);
    put_u16le(h, 24);
    for (const char ch : std::string("data")) h.push_back(static_cast<std::uint8_t>(ch));
    put_u32le(h, data_bytes);
    return h;
}

// Where two byte strings first differ, for a readable failure.
std::string first_difference(const Bytes& a, const Bytes& b) {
    // The four-iterator mismatch stops at the shorter range, so when one string is a prefix of the
    // other the reported offset is the shorter size.
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    std::ostringstream text;
    text << "sizes " << a.size() << " and " << b.size() << ", first difference at byte " << (at.first - a.begin());
    return text.str();
}

Bytes tail_from(const Bytes& bytes, std::size_t offset) {
    // An offset past the end gives an empty tail, so a too-short file fails the comparison instead
    // of reading out of range.
    return offset <= bytes.size() ? Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end()) : Bytes{};
}

// For each stream case the WAVE output must match the expected header, ffmpeg's samples and a
// second run, byte for byte.
TEST(DecodeToWav, HeaderAndSamplesMatchFfmpegsOwnDecode) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TQ_REQUIRE_TOOL("ffprobe");
    for (const StreamCase& c : kStreams) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file_bytes(dir.file("in.dts"), stream_of(c));
        const ProcessResult r = run_dts_wav({dir.file("in.dts"), dir.file("out.wav")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("Operation: DTS decode -> multichannel PCM WAV\n") + c.decoded_line +
                             "\nConversion complete.\n"),
                  std::string::npos)
            << r.out;

        const Bytes wav = read_file_bytes(dir.file("out.wav"));
        // Each DTS frame yields 1024 samples per channel at 3 bytes each: 9 x 1024 x 2 x 3 = 55296
        // bytes for stereo, 5 x 1024 x 6 x 3 = 92160 for 5.1.
        const std::uint32_t data_bytes = static_cast<std::uint32_t>(c.dts_frames * 1024 * c.channels * 3);
        ASSERT_EQ(wav.size(), 44u + data_bytes);
        EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 44), wav_header(c.rate, c.channels, data_bytes));
        const Bytes reference = ffmpeg_reference_pcm24(dir.file("in.dts"));
        const Bytes data = tail_from(wav, 44);
        // The bytes after the header must equal ffmpeg's decode passed through the reference
        // conversions.
        EXPECT_TRUE(data == reference) << first_difference(data, reference);

        // Nothing in the conversion depends on which vector code glibc picks.
        ProcessOptions plain_cpu;
        // The tunable masks AVX2 and FMA for this run only, through the child's environment.
        plain_cpu.env = {{"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"}};
        const ProcessResult again = run_dts_wav({"--quiet", dir.file("in.dts"), dir.file("again.wav")}, plain_cpu);
        ASSERT_EQ(again.exit_code, 0) << again.err;
        EXPECT_TRUE(read_file_bytes(dir.file("again.wav")) == wav);
    }
}

// The parser takes every packing as stored: each carrier decodes to the same samples.
TEST(DecodeToWav, EveryCarrierDecodesToTheSameSamples) {
    // The 5.1 stream's raw decode is the expected output for every carrier below.
    const StreamCase& c = kStreams[1];
    const Bytes& stream = stream_of(c);
    TempDir dir;
    write_file_bytes(dir.file("raw.dts"), stream);
    ASSERT_EQ(run_dts_wav({"--quiet", dir.file("raw.dts"), dir.file("raw.wav")}).exit_code, 0);
    const Bytes expected = read_file_bytes(dir.file("raw.wav"));
    ASSERT_EQ(expected.size(), 44u + c.dts_frames * 1024 * c.channels * 3);

    struct Carrier {
        const char* name;
        Bytes file;
    };
    using dtswav::testing::to_14bit;
    using dtswav::testing::to_le16;
    using dtswav::testing::wrap_in_wav;
    // Four packings of the same 5.1 stream, named by their carrier; the converter must write the
    // same WAVE file for each.
    const Carrier carriers[] = {
        {"16-bit big-endian in WAVE", wrap_in_wav(stream, 4000, 2352)},
        {"16-bit little-endian in WAVE", wrap_in_wav(to_le16(stream), 4000, 2352)},
        {"14-bit little-endian in WAVE", wrap_in_wav(to_14bit(stream, false), 4000, 2352)},
        {"14-bit big-endian raw", to_14bit(stream, true)},
    };
    for (const Carrier& carrier : carriers) {
        SCOPED_TRACE(carrier.name);
        write_file_bytes(dir.file("in.wav"), carrier.file);
        // --overwrite is needed because out.wav remains from the previous carrier.
        const ProcessResult r = run_dts_wav({"--overwrite", dir.file("in.wav"), dir.file("out.wav")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(c.decoded_line), std::string::npos) << r.out;
        const Bytes out = read_file_bytes(dir.file("out.wav"));
        EXPECT_TRUE(out == expected) << first_difference(out, expected);
    }
}

// A stream whose last frame is cut short (where a rip ends mid-frame, with
// or without carrier padding after it) keeps every complete frame: the cut
// one is skipped and reported, in WAVE and FLAC alike.
TEST(DecodeToWav, LastFrameCutShortIsSkipped) {
    const StreamCase& c = kStreams[1];
    const Bytes& stream = stream_of(c);
    const std::size_t last = dtswav::testing::frame_offsets(stream).back();
    // Cuts halfway into the last frame while whole_frames ends just before it; the expected WAVE
    // from whole_frames holds (5 - 1) x 1024 x 6 x 3 = 73728 data bytes.
    const std::size_t cut = last + (stream.size() - last) / 2;
    const Bytes whole_frames(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(last));
    const Bytes cut_short(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    TempDir dir;
    write_file_bytes(dir.file("whole.dts"), whole_frames);
    ASSERT_EQ(run_dts_wav({"--quiet", dir.file("whole.dts"), dir.file("whole.wav")}).exit_code, 0);
    const Bytes expected = read_file_bytes(dir.file("whole.wav"));
    ASSERT_EQ(expected.size(), 44u + (c.dts_frames - 1) * 1024 * c.channels * 3);

    using dtswav::testing::to_le16;
    using dtswav::testing::wrap_in_wav;
    struct Case {
        const char* name;
        Bytes file;
        std::size_t skipped;
    };
    // The reported count is the cut frame's surviving bytes; the third case adds 2352, the figure
    // it passes to wrap_in_wav where the second passes 0.
    const Case cases[] = {
        {"raw file ending mid-frame", cut_short, cut - last},
        {"little-endian carrier ending mid-frame", wrap_in_wav(to_le16(cut_short), 1000, 0), cut - last},
        {"little-endian carrier, padding after the cut", wrap_in_wav(to_le16(cut_short), 1000, 2352),
         cut - last + 2352},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        write_file_bytes(dir.file("in.wav"), k.file);
        // --overwrite because in.wav and out.wav are reused across cases.
        const ProcessResult r = run_dts_wav({"--overwrite", dir.file("in.wav"), dir.file("out.wav")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("Incomplete last DTS frame skipped: " + std::to_string(k.skipped) + " bytes\n"),
                  std::string::npos)
            << r.out;
        const Bytes out = read_file_bytes(dir.file("out.wav"));
        EXPECT_TRUE(out == expected) << first_difference(out, expected);
        // The same input to FLAC must also succeed, and with --quiet it prints nothing, the skip
        // notice included.
        const ProcessResult flac = run_dts_wav({"--overwrite", "--quiet", dir.file("in.wav"), dir.file("out.flac")});
        ASSERT_EQ(flac.exit_code, 0) << flac.err;
        EXPECT_EQ(flac.out, "");
    }
}

// Big-endian 24-bit read, used for the metadata block length.
std::uint32_t be24_at(const Bytes& b, std::size_t at) { return (b[at] << 16) | (b[at + 1] << 8) | b[at + 2]; }

// The top byte is widened to uint32 before the 24-bit shift so a byte of 0x80 or more does not
// overflow int.
std::uint32_t le32_at(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The block sizes of every frame, as `flac -a` reports them.
std::vector<int> flac_block_sizes(const std::string& flac_path) {
    // Runs flac's analysis mode with -o - and parses what it writes to standard output.
    const ProcessResult analysis = run_process({"flac", "-s", "-a", "-o", "-", flac_path});
    EXPECT_EQ(analysis.exit_code, 0) << analysis.err;
    std::vector<int> sizes;
    std::istringstream lines(analysis.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("\tblocksize=");
        // Only lines beginning "frame=" count; the number is read after the 11 characters of the
        // tab-prefixed "blocksize=" key.
        if (line.rfind("frame=", 0) == 0 && at != std::string::npos) sizes.push_back(std::atoi(line.c_str() + at + 11));
    }
    return sizes;
}

// Checks the FLAC file against the layout in flac_output.h byte by byte, then its frames and
// samples with the flac tool.
TEST(DecodeToFlac, BlocksTagsAndSamplesAsLaidOut) {
    TQ_REQUIRE_TOOL("flac");
    for (const StreamCase& c : kStreams) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file_bytes(dir.file("in.dts"), stream_of(c));
        // The empty --album must be left out of the tags, and "two words" checks that a value with
        // a space stays one entry.
        const ProcessResult r = run_dts_wav({dir.file("in.dts"), dir.file("out.flac"), "--comment", "two words",
                                             "--album", "", "--title", "T", "--artist", "A"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("Operation: DTS decode -> multichannel FLAC\n") + c.decoded_line +
                             "\nConversion complete.\n"),
                  std::string::npos)
            << r.out;
        const ProcessResult test = run_process({"flac", "-s", "-t", dir.file("out.flac")});
        EXPECT_EQ(test.exit_code, 0) << test.err;

        const Bytes flac = read_file_bytes(dir.file("out.flac"));
        ASSERT_GT(flac.size(), 100u);
        EXPECT_EQ(Bytes(flac.begin(), flac.begin() + 8), (Bytes{'f', 'L', 'a', 'C', 0x00, 0x00, 0x00, 0x22}));
        // STREAMINFO bytes 10..17: rate (20 bits), channels - 1 (3), bits - 1 (5), total samples (36).
        std::uint64_t fields = 0;
        // Reads body bytes 10..17 (file bytes 18..25) as one big-endian 64-bit value; 20 + 3 + 5 +
        // 36 = 64 bits, so shifts of 44, 41 and 36 reach each field. Stereo at 44.1 kHz gives
        // 44100, 1, 23 and 9216.
        for (int i = 0; i < 8; ++i) fields = (fields << 8) | flac[8 + 10 + i];
        EXPECT_EQ(fields >> 44, c.rate);
        EXPECT_EQ(((fields >> 41) & 7) + 1, static_cast<std::uint64_t>(c.channels));
        EXPECT_EQ(((fields >> 36) & 31) + 1, 24u);
        const std::uint64_t total = fields & 0xFFFFFFFFFull;
        // The total is 1024 per DTS frame, so the 600 samples missing from the input do not
        // shorten the output.
        EXPECT_EQ(total, c.dts_frames * 1024);

        // VORBIS_COMMENT: last block; vendor, then the tags in order, the empty album left out, ENCODER last.
        ASSERT_EQ(flac[42], 0x84);
        // The 24-bit big-endian body length sits at bytes 43..45; the body itself begins at 46.
        const std::size_t body = be24_at(flac, 43);
        // Room for the body plus the two frame-sync bytes read after it.
        ASSERT_LT(46 + body + 2, flac.size());
        std::size_t at = 46;
        auto next_string = [&] {
            const std::size_t length = le32_at(flac, at);
            std::string text(flac.begin() + static_cast<std::ptrdiff_t>(at + 4),
                             flac.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
            at += 4 + length;
            return text;
        };
        // The vendor string comes first, as a 32-bit little-endian length then its bytes.
        EXPECT_EQ(next_string(), "TQ-DTS-WAV 1.0.1.0 - Quillmoor DTS-in-WAV / DTS-CD Converter");
        const std::uint32_t count = le32_at(flac, at);
        at += 4;
        std::vector<std::string> comments;
        // Bounded by the body end as well as by the count, so a wrong count cannot walk past the
        // block.
        for (std::uint32_t i = 0; i < count && at < 46 + body; ++i) comments.push_back(next_string());
        EXPECT_EQ(comments, (std::vector<std::string>{"TITLE=T", "ARTIST=A", "COMMENT=two words",
                                                      "ENCODER=TQ-DTS-WAV 1.0.1.0"}));
        // Parsing must end exactly at the block's end, leaving no unaccounted bytes.
        EXPECT_EQ(at, 46 + body);
        EXPECT_EQ(flac[at], 0xFF);  // the first frame's sync follows the block
        // Masking bit 0, the blocking-strategy bit, checks the 14-bit sync and the reserved bit
        // while accepting fixed or variable block sizes.
        EXPECT_EQ(flac[at + 1] & 0xFE, 0xF8);

        // Every frame is 4608 samples but a shorter last one, only where the length asks for it.
        std::vector<int> expected_blocks(total / 4608, 4608);
        // A partial last block only when the total is not a multiple of 4608: 9216 gives [4608,
        // 4608], 5120 gives [4608, 512].
        if (total % 4608 != 0) expected_blocks.push_back(static_cast<int>(total % 4608));
        EXPECT_EQ(flac_block_sizes(dir.file("out.flac")), expected_blocks);

        // The samples are the WAVE output's, bit for bit.
        ASSERT_EQ(run_dts_wav({"--quiet", dir.file("in.dts"), dir.file("out.wav")}).exit_code, 0);
        // Decoding to raw signed little-endian keeps flac's 24-bit samples at 3 bytes each, the
        // same layout as the WAVE data after its 44-byte header.
        const ProcessResult raw = run_process({"flac", "-s", "-d", "--force-raw-format", "--endian=little",
                                               "--sign=signed", "-o", dir.file("out.raw"), dir.file("out.flac")});
        ASSERT_EQ(raw.exit_code, 0) << raw.err;
        const Bytes flac_pcm = read_file_bytes(dir.file("out.raw"));
        const Bytes wav_pcm = tail_from(read_file_bytes(dir.file("out.wav")), 44);
        EXPECT_TRUE(flac_pcm == wav_pcm) << first_difference(flac_pcm, wav_pcm);
    }
}

// What is in the directory apart from the input: a failed run leaves no
// output and no temporary file.
std::vector<std::string> leftovers(const TempDir& dir) {
    // Lists every name in the directory except the input, so an empty result means nothing else
    // survived.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name != "in.dts") names.push_back(name);
    }
    return names;
}

// Each case must exit with 2, print an error, report no completion and leave only the input in the
// directory.
TEST(DecodeErrors, FailedDecodesLeaveNoFile) {
    const Bytes& stereo = stream_of(kStreams[0]);
    const Bytes& surround = stream_of(kStreams[1]);
    // The same stereo layout at 48 kHz, so only the rate changes where it is joined after the 44.1
    // kHz stream.
    const Bytes& stereo48 = dtswav::testing::encoded_dts_stream(48000, 2 * 1024, 2);
    // A sync word followed by zeros up to 6000 bytes, which must fail with some "Error: " line.
    Bytes zeros_after_sync = {0x7F, 0xFE, 0x80, 0x01};
    zeros_after_sync.resize(6000, 0);
    auto join = [](const Bytes& a, const Bytes& b) {
        Bytes out = a;
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    struct Case {
        const char* name;
        Bytes input;
        std::vector<std::string> options;
        std::string output;
        std::string error;  // empty: any "Error: " line
    };
    const Case cases[] = {
        {"sync then zeros to WAVE", zeros_after_sync, {}, "out.wav", ""},
        {"sync then zeros to FLAC", zeros_after_sync, {}, "out.flac", ""},
        {"stereo then 5.1 to WAVE", join(stereo, surround), {}, "out.wav", "DTS channel layout changed during stream"},
        {"stereo then 5.1 to FLAC", join(stereo, surround), {}, "out.flac", "DTS channel layout changed during stream"},
        {"5.1 then stereo, --eac", join(surround, stereo), {"--eac"}, "out.flac",
         "DTS channel layout changed during stream"},
        {"44.1 then 48 kHz", join(stereo, stereo48), {}, "out.wav", "DTS sample rate changed during stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file_bytes(dir.file("in.dts"), c.input);
        std::vector<std::string> args = c.options;
        args.push_back(dir.file("in.dts"));
        args.push_back(dir.file(c.output));
        const ProcessResult r = run_dts_wav(args);
        // Every failure here exits with status 2.
        EXPECT_EQ(r.exit_code, 2);
        if (c.error.empty()) {
            // FFmpeg may say why in an error line of its own before ours.
            const std::size_t at = r.err.find("Error: ");
            // Accepts "Error: " only at the start of stderr or at the start of a line.
            EXPECT_TRUE(at == 0 || (at != std::string::npos && r.err[at - 1] == '\n')) << r.err;
        } else {
            // A named error must be the whole of stderr: that line plus the fixed warning.
            EXPECT_EQ(r.err, "Error: " + c.error + "\nNo output file should be trusted if conversion was interrupted.\n");
        }
        EXPECT_EQ(r.out.find("Conversion complete."), std::string::npos) << r.out;
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    }
}

TEST(DecodeErrors, ExistingOutputNeedsOverwrite) {
    const Bytes& stream = stream_of(kStreams[0]);
    // Runs the same checks for both output formats, each in a fresh directory.
    for (const std::string output : {"out.wav", "out.flac"}) {
        SCOPED_TRACE(output);
        TempDir dir;
        write_file_bytes(dir.file("in.dts"), stream);
        const Bytes before = {'k', 'e', 'e', 'p'};
        write_file_bytes(dir.file(output), before);
        const ProcessResult r = run_dts_wav({dir.file("in.dts"), dir.file(output)});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err,
                  "Error: output file already exists (use --overwrite)\n"
                  "No output file should be trusted if conversion was interrupted.\n");
        // The check comes once the first frame has decoded.
        EXPECT_NE(r.out.find(kStreams[0].decoded_line), std::string::npos) << r.out;
        // The refused run must leave the existing file's four bytes untouched and create nothing
        // else.
        EXPECT_EQ(read_file_bytes(dir.file(output)), before);
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{output});

        // A stream with no decodable frame fails on that before the existing file is looked at.
        Bytes zeros_after_sync(6000, 0);
        // The first four bytes become the sync word and the rest stay zero, as in the failure
        // cases of the previous test.
        const Bytes sync = {0x7F, 0xFE, 0x80, 0x01};
        std::copy(sync.begin(), sync.end(), zeros_after_sync.begin());
        write_file_bytes(dir.file("in.dts"), zeros_after_sync);
        const ProcessResult undecodable = run_dts_wav({dir.file("in.dts"), dir.file(output)});
        EXPECT_EQ(undecodable.exit_code, 2);
        // The failure must not be the existing-file error.
        EXPECT_EQ(undecodable.err.find("already exists"), std::string::npos) << undecodable.err;
        EXPECT_EQ(read_file_bytes(dir.file(output)), before);
        // Restores the valid stream so the --overwrite run can replace the file.
        write_file_bytes(dir.file("in.dts"), stream);

        const ProcessResult replaced = run_dts_wav({"--overwrite", dir.file("in.dts"), dir.file(output)});
        EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
        // Anything over 44 bytes shows the four-byte placeholder was replaced by real output.
        EXPECT_GT(file_size(dir.file(output)), 44u);
    }
}

// A write that fails part-way (here: past the process's file size limit) is
// a failure, and the partial output goes.
TEST(DecodeErrors, FailedWritesAreReported) {
    const Bytes& stream = stream_of(kStreams[1]);
    for (const std::string output : {"out.wav", "out.flac"}) {
        SCOPED_TRACE(output);
        TempDir dir;
        write_file_bytes(dir.file("in.dts"), stream);
        // trap '' XFSZ makes the shell, and the converter it execs, ignore SIGXFSZ, so writing
        // past the tiny ulimit -f 2 size limit fails with an error the converter must report
        // instead of killing it; the 5.1 output is far larger than that limit.
        const ProcessResult r = run_process({"sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"",
                                             TQ_DTSWAV_EXE, "--quiet", dir.file("in.dts"), dir.file(output)});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tq::dtswav
