// The WAVE/RF64 header parser: what it reads from valid files, and the exact
// message and exit code of tq-dts for each kind of malformed input.
#include "dts/input/wave_header.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <sstream>
#include <string>
#include <vector>

#include "dts/input/pcm_input.h"
#include "dts/tests/cli_harness.h"

namespace {

using namespace tq::dts;
using tq::dts::testing::ramp_samples;
using tq::dts::testing::run_tq_dts;
using tq::dts::testing::small_wav;
using tq::testing::put_u16le;
using tq::testing::put_u32le;
using tq::testing::put_u64le;
using tq::testing::riff_chunk;
using tq::testing::WavShape;
using Bytes = std::vector<std::uint8_t>;

// Writes v little-endian over the two bytes at `at`; the caller keeps `at + 1` inside the buffer,
// since operator[] is unchecked.
void patch_u16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Writes v little-endian over the four bytes from `at`, with the same bounds rule as patch_u16.
void patch_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The first n bytes of b, used to cut a valid file short; n must not exceed b.size().
Bytes head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// "RIFF"/"RF64" + size + "WAVE" + the given chunks, as they stand.
Bytes wave_file(const std::vector<Bytes>& chunks, const char* magic = "RIFF") {
    // The RIFF size field counts "WAVE" plus every chunk byte as given. For example, a single
    // 24-byte fmt chunk gives 28.
    Bytes out(magic, magic + 4);
    std::size_t size = 4;
    for (const auto& c : chunks) size += c.size();
    put_u32le(out, static_cast<std::uint32_t>(size));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// A 16-byte fmt body. For 2 channels of 16 bits the block alignment is 2 × 16 / 8 = 4, and at
// 48000 Hz the byte rate is 192000.
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    Bytes b;
    const auto align = static_cast<std::uint16_t>(channels * bits / 8);
    put_u16le(b, tag);
    put_u16le(b, channels);
    put_u32le(b, rate);
    put_u32le(b, rate * align);
    put_u16le(b, align);
    put_u16le(b, bits);
    return b;
}

// A 28-byte ds64 body with the 64-bit data size at body offset 8 and the RIFF size, sample count
// and table length all 0.
Bytes ds64_body(std::uint64_t data_bytes) {
    Bytes b;
    put_u64le(b, 0);
    put_u64le(b, data_bytes);
    put_u64le(b, 0);
    put_u32le(b, 0);
    return b;
}

// A raw chunk header claiming `size` bytes, with no body.
Bytes chunk_header(const char* id, std::uint32_t size) {
    // Eight bytes: the id and the claimed size, which lets a test claim more than the file holds.
    Bytes b(id, id + 4);
    put_u32le(b, size);
    return b;
}

// 16 stereo frames of 16-bit samples, 64 bytes in all.
const Bytes kStereoData = tq::testing::pcm_bytes(ramp_samples(2, 16), 16);

// A fixture description: WAVEFORMATEXTENSIBLE when `mask` is not 0.
WavShape wav_shape(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, bool is_float = false,
                 std::uint32_t mask = 0, std::uint16_t valid_bits = 0, bool rf64 = false) {
    // valid_bits 0 is passed through as is, and only a non-zero mask makes the fmt extensible.
    WavShape shape;
    shape.sample_rate = rate;
    shape.channels = channels;
    shape.bits_per_sample = bits;
    shape.is_float = is_float;
    shape.extensible = mask != 0;
    shape.channel_mask = mask;
    shape.valid_bits = valid_bits;
    shape.rf64 = rf64;
    return shape;
}

// A WAVEFORMATEXTENSIBLE fmt body (40 bytes) with a PCM sub-format.
Bytes extensible_fmt_body(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint32_t mask) {
    // The 16-byte base is followed by cbSize 22, the valid bits, the mask and a sub-format
    // starting 01 00; the rest of the 40 bytes is zero.
    Bytes b = fmt_body(0xFFFE, channels, rate, bits);
    put_u16le(b, 22);
    put_u16le(b, bits);
    put_u32le(b, mask);
    put_u16le(b, 1);
    b.resize(40, 0);
    return b;
}

// The bytes are copied into a string, so the stream is independent of the caller's vector.
std::istringstream stream_of(const Bytes& bytes) { return std::istringstream(std::string(bytes.begin(), bytes.end())); }

// For checks that do not need the stream position afterwards.
PcmInputInfo parse(const Bytes& bytes) {
    std::istringstream in = stream_of(bytes);
    return parse_wave_header(in);
}

TEST(WaveHeader, PlainStereo) {
    const Bytes file = small_wav(2, 0, 10);
    std::istringstream in = stream_of(file);
    const PcmInputInfo info = parse_wave_header(in);
    EXPECT_EQ(info.sample_rate, 48000u);
    EXPECT_EQ(info.format, 0u);
    EXPECT_EQ(info.layout.name, "2.0");
    EXPECT_EQ(info.source_order, (Bytes{kSpeakerL, kSpeakerR}));
    // 12 bytes of RIFF header, then a 24-byte fmt chunk, then 8 bytes of data chunk header.
    EXPECT_EQ(info.data_offset, 44u);
    EXPECT_EQ(info.data_bytes, 40u);
    EXPECT_TRUE(info.is_wave);
    EXPECT_FALSE(info.is_extensible);
    EXPECT_EQ(info.channel_mask, 0u);
    // The parser leaves the stream at the first sample byte, so that a reader can continue from
    // there.
    EXPECT_EQ(in.tellg(), std::streampos(44));
    EXPECT_STREQ(input_kind_name(info), "WAVE");
}

// In this table, format 0 is 16-bit PCM, 1 is 24-bit, 2 is 32-bit integer and 3 is 32-bit float.
// The back pair (0x30) and the side pair (0x600) both map to Ls/Rs.
TEST(WaveHeader, FormatsAndMasks) {
    const struct {
        WavShape shape;
        std::uint32_t format;
        const char* layout;
        Bytes order;
    } cases[] = {
        {wav_shape(44100, 2, 24), 1, "2.0", {kSpeakerL, kSpeakerR}},
        {wav_shape(48000, 2, 32), 2, "2.0", {kSpeakerL, kSpeakerR}},
        {wav_shape(48000, 2, 32, true), 3, "2.0", {kSpeakerL, kSpeakerR}},
        {wav_shape(48000, 2, 16, false, 0x3), 0, "2.0", {kSpeakerL, kSpeakerR}},
        {wav_shape(48000, 3, 32, true, 0x7),
         3, "3.0", {kSpeakerL, kSpeakerR, kSpeakerC}},
        {wav_shape(48000, 4, 24, false, 0x33),
         1, "4.0", {kSpeakerL, kSpeakerR, kSpeakerLs, kSpeakerRs}},
        {wav_shape(48000, 4, 16, false, 0x603),
         0, "4.0", {kSpeakerL, kSpeakerR, kSpeakerLs, kSpeakerRs}},
        {wav_shape(48000, 5, 16, false, 0x607),
         0, "5.0", {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLs, kSpeakerRs}},
        {wav_shape(48000, 5, 16, false, 0x37),
         0, "5.0", {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLs, kSpeakerRs}},
        {wav_shape(48000, 6, 32, false, 0x3F),
         2, "5.1", {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLfe, kSpeakerLs, kSpeakerRs}},
        {wav_shape(48000, 6, 16, false, 0x60F),
         0, "5.1", {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLfe, kSpeakerLs, kSpeakerRs}},
    };
    for (const auto& c : cases) {
        // Float shapes are built from zero samples and integer shapes from ramps, with four frames
        // each.
        const Bytes file = c.shape.is_float
                               ? tq::testing::make_wav_from_doubles(c.shape, std::vector<double>(c.shape.channels * 4))
                               : tq::testing::make_wav(c.shape, ramp_samples(c.shape.channels, 4));
        const PcmInputInfo info = parse(file);
        EXPECT_EQ(info.format, c.format) << c.layout;
        EXPECT_EQ(info.layout.name, c.layout);
        EXPECT_EQ(info.source_order, c.order) << c.layout << " 0x" << std::hex << c.shape.channel_mask;
        EXPECT_EQ(info.is_extensible, c.shape.extensible);
        EXPECT_EQ(info.channel_mask, c.shape.channel_mask);
        EXPECT_EQ(info.sample_rate, c.shape.sample_rate);
        // Four frames; for example, 6 channels of 32 bits give 4 × 6 × 4 = 96 bytes.
        EXPECT_EQ(info.data_bytes, 4u * c.shape.channels * c.shape.bits_per_sample / 8);
        EXPECT_STREQ(input_kind_name(info), c.shape.extensible ? "WAVEFORMATEXTENSIBLE" : "WAVE");
    }
}

TEST(WaveHeader, ChunkWalk) {
    const Bytes fmt = riff_chunk("fmt ", fmt_body(1, 2, 44100, 16));
    const Bytes data = riff_chunk("data", kStereoData);

    // An odd-sized chunk before fmt is skipped with its pad byte.
    const Bytes list = riff_chunk("LIST", {'a', 'b', 'c', 'd', 'e'});
    // An 8-byte header, 5 body bytes and 1 pad byte.
    ASSERT_EQ(list.size(), 14u);
    PcmInputInfo info = parse(wave_file({list, fmt, data}));
    // 12 bytes of RIFF header, 14 of LIST, 24 of fmt and 8 of data header, which puts the data at
    // 58.
    EXPECT_EQ(info.data_offset, 12u + 14u + 24u + 8u);
    EXPECT_EQ(info.data_bytes, kStereoData.size());

    // A later fmt replaces an earlier one; a ds64 in a plain RIFF file is just another chunk.
    const Bytes fmt96 = riff_chunk("fmt ", extensible_fmt_body(6, 96000, 24, 0x3F));
    // Only the last fmt counts, so the unsupported 96 kHz rate of the first one never causes a
    // failure.
    info = parse(wave_file({fmt96, riff_chunk("ds64", ds64_body(1)), fmt, data}));
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_FALSE(info.is_extensible);
    EXPECT_EQ(info.data_bytes, kStereoData.size());

    // A data chunk claiming more than the file holds is described as claimed;
    // the readers report the short data.
    Bytes claim = wave_file({fmt, chunk_header("data", 1000)});
    // The claimed size is returned even though no data byte follows the header.
    EXPECT_EQ(parse(claim).data_bytes, 1000u);

    // A longer fmt (with its extension bytes) is read past.
    Bytes long_fmt = fmt_body(1, 2, 48000, 16);
    // 27 bytes, which is odd, so riff_chunk's pad byte makes the chunk 8 + 28 and puts the data at
    // 56.
    long_fmt.resize(18 + 9, 0);
    info = parse(wave_file({riff_chunk("fmt ", long_fmt), data}));
    EXPECT_EQ(info.data_offset, 12u + 8u + 28u + 8u);
}

TEST(WaveHeader, Rf64DataSize) {
    WavShape shape;
    shape.rf64 = true;
    const Bytes rf64 = tq::testing::make_wav(shape, ramp_samples(2, 16));
    PcmInputInfo info = parse(rf64);
    // The default shape holds 16 stereo 16-bit frames, which is 64 bytes.
    EXPECT_EQ(info.data_bytes, 64u);
    // 12 bytes of header, a 36-byte ds64 chunk, 24 of fmt and 8 of data header.
    EXPECT_EQ(info.data_offset, 80u);

    // A huge ds64 data size is taken as claimed (nothing is allocated from it).
    const Bytes fmt = riff_chunk("fmt ", fmt_body(1, 2, 48000, 16));
    const Bytes ds64 = riff_chunk("ds64", ds64_body(1ull << 50));
    // The 0xFFFFFFFF in the data header defers to the ds64 size.
    info = parse(wave_file({ds64, fmt, chunk_header("data", 0xFFFFFFFFu)}, "RF64"));
    EXPECT_EQ(info.data_bytes, 1ull << 50);

    // An ordinary 32-bit size in an RF64 file needs no ds64.
    info = parse(wave_file({fmt, riff_chunk("data", kStereoData)}, "RF64"));
    EXPECT_EQ(info.data_bytes, kStereoData.size());
}

// One refused input: a label, the file bytes, extra command-line options and the exact message
// expected after the "TQ-DTS: " prefix.
struct BadInput {
    const char* what;
    Bytes bytes;
    std::vector<std::string> options;
    const char* message;
};

std::vector<BadInput> bad_inputs() {
    // Offsets patched below in this canonical 44-byte file: 3 is the last magic byte, 8 starts
    // "WAVE", 32 is the block align and 40 is the data size.
    const Bytes good = small_wav();
    const Bytes fmt = riff_chunk("fmt ", fmt_body(1, 2, 48000, 16));
    const Bytes data = riff_chunk("data", kStereoData);
    // These options make tq-dts read the data itself, so size claims fail there and not in the
    // header parser.
    const std::vector<std::string> memory_reference{"--matrix-decode", "--dev-matrix-memory-reference"};
    const std::vector<std::string> raw51{"--raw", "--pcm-format", "s24le", "--sample-rate", "48000", "--layout", "5.1"};

    std::vector<BadInput> v;
    // Truncation at any point, and chunk sizes that run past the end of the file, all give the
    // same end-of-file message.
    v.push_back({"empty file", {}, {}, "unexpected end of PCM/WAVE file"});
    v.push_back({"8 bytes", head(good, 8), {}, "unexpected end of PCM/WAVE file"});
    v.push_back({"RIFF header only", head(good, 12), {}, "unexpected end of PCM/WAVE file"});
    // Byte 30 falls inside the fmt body, which spans bytes 20 to 35.
    v.push_back({"cut inside fmt", head(good, 30), {}, "unexpected end of PCM/WAVE file"});
    // Byte 40 falls inside the data chunk header at bytes 36 to 43.
    v.push_back({"cut inside a chunk header", head(good, 40), {}, "unexpected end of PCM/WAVE file"});
    v.push_back({"no data chunk", wave_file({fmt}), {}, "unexpected end of PCM/WAVE file"});
    v.push_back({"fmt claims 2 GiB", wave_file({chunk_header("fmt ", 0x7FFFFFF0u), data}), {},
                 "unexpected end of PCM/WAVE file"});
    v.push_back({"fmt claims 4 GiB", wave_file({chunk_header("fmt ", 0xFFFFFFFFu)}), {},
                 "unexpected end of PCM/WAVE file"});
    v.push_back({"ds64 claims 4 GiB", wave_file({chunk_header("ds64", 0xFFFFFFF0u)}, "RF64"), {},
                 "unexpected end of PCM/WAVE file"});
    v.push_back({"LIST claims past the end", wave_file({chunk_header("LIST", 0x10000000u)}), {},
                 "unexpected end of PCM/WAVE file"});
    {
        Bytes b = good;
        // Turns "RIFF" into "RIFX".
        b[3] = 'X';
        v.push_back({"RIFX", b, {}, "input is not RIFF/RF64 WAVE"});
        b = good;
        // Replaces the W of "WAVE".
        b[8] = 'A';
        v.push_back({"not WAVE", b, {}, "input is not RIFF/RF64 WAVE"});
    }
    v.push_back({"data before fmt", wave_file({data, fmt}), {}, "WAVE missing fmt/data"});
    // 14 bytes stop before the bits-per-sample field.
    v.push_back({"fmt of 14 bytes", wave_file({riff_chunk("fmt ", head(fmt_body(1, 2, 48000, 16), 14)), data}), {},
                 "invalid WAVE fmt"});
    {
        Bytes ext = fmt_body(0xFFFE, 2, 48000, 16);
        // 18 bytes, a base body plus a zero cbSize, which is shorter than the 40 bytes the
        // extensible tag needs.
        ext.resize(18, 0);
        v.push_back({"WAVEFORMATEXTENSIBLE fmt of 18 bytes", wave_file({riff_chunk("fmt ", ext), data}), {},
                     "short WAVEFORMATEXTENSIBLE fmt"});
    }
    {
        Bytes b = small_wav(2, 0x3);
        patch_u16(b, 44, 2);  // sub-format GUID starts 02 00: MS ADPCM
        v.push_back({"ADPCM sub-format", b, {}, "unsupported WAVEFORMATEXTENSIBLE subformat"});
    }
    // 20 bytes stop inside the sample count, short of the 28 a ds64 body holds.
    v.push_back({"ds64 of 20 bytes", wave_file({riff_chunk("ds64", head(ds64_body(0), 20)), fmt, data}, "RF64"), {},
                 "invalid RF64 ds64"});
    {
        Bytes b = tq::testing::make_wav(wav_shape(48000, 2, 16, false, 0, 0, true), ramp_samples(2, 16));
        b.erase(b.begin() + 12, b.begin() + 12 + 36);  // drop the ds64 chunk
        v.push_back({"RF64 without ds64", b, {}, "RF64 data requires ds64"});
    }
    v.push_back({"96 kHz", tq::testing::make_wav(wav_shape(96000, 2, 16), ramp_samples(2, 4)), {},
                 "supported sample rates are 44.1/48 kHz"});
    v.push_back({"22.05 kHz float", tq::testing::make_wav_from_doubles(
                                        wav_shape(22050, 2, 32, true), {0.0, 0.0}),
                 {}, "supported sample rates are 44.1/48 kHz"});
    v.push_back({"8-bit PCM", tq::testing::make_wav(wav_shape(48000, 2, 8), ramp_samples(2, 4)), {},
                 "unsupported WAVE PCM format"});
    v.push_back({"64-bit float", wave_file({riff_chunk("fmt ", fmt_body(3, 2, 48000, 64)), data}), {},
                 "unsupported WAVE PCM format"});
    v.push_back({"16-bit float", wave_file({riff_chunk("fmt ", fmt_body(3, 2, 48000, 16)), data}), {},
                 "unsupported WAVE PCM format"});
    // Format tag 6 with 8-bit samples.
    v.push_back({"A-law", wave_file({riff_chunk("fmt ", fmt_body(6, 2, 48000, 8)), data}), {},
                 "unsupported WAVE PCM format"});
    // A 32-bit container holding 24 valid bits.
    v.push_back({"24 valid bits in 32",
                 tq::testing::make_wav(wav_shape(48000, 2, 32, false, 0x3, 24),
                                       ramp_samples(2, 4)),
                 {}, "packed valid-bits-in-container PCM is not yet supported"});
    {
        Bytes b = small_wav(2, 0x3);
        // In an extensible fmt, byte 40 is the channel mask, 28 bytes into the fmt body.
        patch_u32(b, 40, 0);
        v.push_back({"stereo mask 0", b, {}, "unsupported WAVEFORMATEXTENSIBLE speaker mask"});
    }
    // 0x33 names four speakers for two channels.
    v.push_back({"stereo mask 0x33", small_wav(2, 0x33), {}, "unsupported WAVEFORMATEXTENSIBLE speaker mask"});
    v.push_back({"7.1 mask", small_wav(8, 0x63F), {}, "unsupported WAVEFORMATEXTENSIBLE speaker mask"});
    v.push_back({"mono extensible", small_wav(1, 0x4), {}, "unsupported WAVEFORMATEXTENSIBLE speaker mask"});
    // Without a speaker mask, one channel and six channels are refused alike.
    v.push_back({"plain mono", tq::testing::make_wav(wav_shape(48000, 1, 16), ramp_samples(1, 4)), {},
                 "multichannel WAVE requires WAVEFORMATEXTENSIBLE speaker mask"});
    v.push_back({"plain 6 channels", tq::testing::make_wav(wav_shape(48000, 6, 16), ramp_samples(6, 4)), {},
                 "multichannel WAVE requires WAVEFORMATEXTENSIBLE speaker mask"});
    {
        Bytes b = good;
        // Stereo 16-bit needs an alignment of 4, so 6 is refused.
        patch_u16(b, 32, 6);
        v.push_back({"block align 6", b, {}, "unsupported WAVE block alignment"});
    }
    {
        Bytes b = good;
        // The header parser accepts this claim, as ChunkWalk shows; only the in-memory reader
        // finds the data short, which gives the different "PCM input" message.
        patch_u32(b, 40, 0xFFFFFFF0u);
        v.push_back({"data claims 4 GiB, in memory", b, memory_reference, "unexpected end of PCM input"});
    }
    v.push_back({"ds64 claims 2^60 bytes, in memory",
                 wave_file({riff_chunk("ds64", ds64_body(1ull << 60)), fmt, chunk_header("data", 0xFFFFFFFFu)},
                           "RF64"),
                 memory_reference, "unexpected end of PCM input"});
    v.push_back({"5.1 in memory", small_wav(6, 0x3F), memory_reference,
                 "--matrix-decode requires 2-channel stereo input"});
    // A 5.1 s24le frame is 6 × 3 = 18 bytes, so 18001 bytes leave 1 byte over.
    v.push_back({"raw 5.1 s24le, one byte over", Bytes(18 * 1000 + 1), raw51,
                 "raw PCM byte count is not whole interleaved frames"});
    // A stereo s16le frame is 4 bytes, so 3 bytes do not make even one frame.
    v.push_back({"raw stereo s16le, 3 bytes", Bytes(3),
                 {"--raw", "--pcm-format", "s16le", "--sample-rate", "44100", "--layout", "stereo"},
                 "raw PCM byte count is not whole interleaved frames"});
    // A 4.0 f32le frame is 16 bytes, so 17 bytes leave 1 over.
    v.push_back({"raw 4.0 f32le, 17 bytes", Bytes(17),
                 {"--raw", "--pcm-format", "f32le", "--sample-rate", "48000", "--layout", "4.0"},
                 "raw PCM byte count is not whole interleaved frames"});
    return v;
}

TEST(TqDtsInput, MalformedInputsFailWithTheirMessage) {
    tq::testing::TempDir dir;
    const std::string in = dir.file("in.wav");
    const std::string out = dir.file("out.dts");
    for (const auto& c : bad_inputs()) {
        // The same input path is rewritten for each case, and the output path must never come to
        // exist.
        tq::testing::write_file_bytes(in, c.bytes);
        std::vector<std::string> args{in, out};
        // The case's options follow the input and output paths.
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_tq_dts(args);
        // Every refusal exits with 1 and prints only the prefixed message and a newline on stderr.
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.err, std::string("TQ-DTS: ") + c.message + "\n") << c.what;
        // The input is refused before anything is made at the output.
        EXPECT_FALSE(tq::testing::file_exists(out)) << c.what;
    }
}

}  // namespace
