/*
 * Drives the WAVE whole-file reader, the streaming reader, the stream probes and the extension
 * dispatch over fixtures built byte by byte. It checks that every encoding yields the same floats,
 * how each sample width scales, how layouts follow from channel counts and masks, and which
 * damaged header draws which message from each reader. Small builders below make RIFF and RF64
 * files whose chunk sizes may lie, so the readers' bounds checks can be reached.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ac3/input/input_dispatch.h"
#include "ac3/input/stream_probes.h"
#include "ac3/input/wav_file_reader.h"
#include "ac3/input/wav_stream_reader.h"
#include "testing/expect_throw.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::ac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tq::testing::expect_throw_message;
using tq::testing::make_wav;
using tq::testing::put_u16le;
using tq::testing::put_u32le;
using tq::testing::put_u64le;
using tq::testing::riff_chunk;
using tq::testing::TempDir;
using tq::testing::WavShape;

// 16-bit test values, extremes included, stereo.
std::vector<std::int32_t> test_values() {
    // The two leading zeros make one silent stereo frame and the next six put the 16-bit extremes
    // and signs early; 400 seeded random values follow, 408 samples or 204 frames in all.
    std::vector<std::int32_t> v = {0, 0, 32767, -32768, 1, -1, 12345, -23456};
    std::mt19937 rng(42);
    for (int i = 0; i < 400; ++i) v.push_back(static_cast<std::int32_t>(rng() % 65536) - 32768);
    return v;
}

// Everything a streaming reader delivers, in chunks of `chunk` frames.
std::vector<float> stream_all(const std::string& path, std::uint64_t chunk) {
    WavStreamReader reader(path);
    std::vector<float> all, part;
    while (reader.read_frames(chunk, part)) all.insert(all.end(), part.begin(), part.end());
    // The last read_frames call returns false and must leave `part` empty, so nothing is lost by
    // not appending it.
    EXPECT_TRUE(part.empty());
    return all;
}

Bytes fmt_payload(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    Bytes p;
    put_u16le(p, tag);
    put_u16le(p, channels);
    put_u32le(p, rate);
    // Byte rate and block align are derived from the other fields: 48000 Hz, 2 channels, 16 bits
    // give 192000 and 4. The payload is 16 bytes; a 14-byte one fails as "short fmt".
    put_u32le(p, rate * channels * (bits / 8));
    put_u16le(p, static_cast<std::uint16_t>(channels * (bits / 8)));
    put_u16le(p, bits);
    return p;
}

// "RIFF"/"RF64", a size, "WAVE", then the chunks as given.
Bytes riff(const std::string& form, const std::vector<Bytes>& chunks) {
    Bytes out(form.begin(), form.end());
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    // The size counts the four bytes of "WAVE" plus every chunk byte exactly as given.
    put_u32le(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A chunk header with any claimed size, and the body bytes actually present.
Bytes raw_chunk(const std::string& id, std::uint32_t claimed, const Bytes& body = {}) {
    // The claimed size is written as is, so a header may promise more bytes than follow, as the
    // truncation and 4 GiB cases need.
    Bytes out(id.begin(), id.end());
    put_u32le(out, claimed);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Three 64-bit fields, of which only the second (the data size) is set, and a 32-bit table length
// make 28 bytes, zero-padded to `chunk_size`. With a table length of 1 and 36 bytes, the 12-byte
// entry needs 40, which the readers refuse.
Bytes ds64(std::uint64_t data_size, std::uint32_t table_length = 0, std::uint32_t chunk_size = 28) {
    Bytes p;
    put_u64le(p, 0);
    put_u64le(p, data_size);
    put_u64le(p, 0);
    put_u32le(p, table_length);
    p.resize(chunk_size, 0);
    return raw_chunk("ds64", chunk_size, p);
}

TEST(Ac3WavReaders, EveryEncodingReadsToTheSameSamples) {
    const auto values = test_values();
    std::vector<double> as_doubles;
    // The float variants get the same values already divided by 32768, so every reader must land
    // on the same floats.
    for (std::int32_t v : values) as_doubles.push_back(v / 32768.0);
    TempDir dir;
    struct Variant {
        const char* name;
        Bytes bytes;
    };
    std::vector<Variant> variants;
    WavShape s16;
    variants.push_back({"s16.wav", make_wav(s16, values)});
    WavShape s24 = s16;
    s24.bits_per_sample = 24;
    // The expected floats stay v/32768, so a 16-bit value in a wider container must scale as if it
    // filled the container's top bits.
    s24.valid_bits = 16;
    variants.push_back({"s24.wav", make_wav(s24, values)});
    WavShape s32 = s16;
    s32.bits_per_sample = 32;
    s32.valid_bits = 16;
    variants.push_back({"s32.wav", make_wav(s32, values)});
    WavShape f32 = s16;
    f32.bits_per_sample = 32;
    f32.is_float = true;
    variants.push_back({"f32.wav", make_wav_from_doubles(f32, as_doubles)});
    WavShape ext24 = s24;
    ext24.extensible = true;
    ext24.channel_mask = 0x3;
    variants.push_back({"ext24.wav", make_wav(ext24, values)});
    WavShape extf = f32;
    extf.extensible = true;
    variants.push_back({"extf.wav", make_wav_from_doubles(extf, as_doubles)});
    WavShape rf64 = s16;
    rf64.rf64 = true;
    // The rf64 flag builds the RF64 form; the .rf64 name lets load_input_audio take it as well.
    variants.push_back({"s16.rf64", make_wav(rf64, values)});
    // An odd-sized unknown chunk before the data: its pad byte is skipped.
    WavShape padded = s16;
    padded.chunks_before_data = riff_chunk("junk", Bytes(5, 0xEE));
    variants.push_back({"padded.wav", make_wav(padded, values)});

    std::vector<float> expected;
    for (std::int32_t v : values) expected.push_back(static_cast<float>(v / 32768.0));
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string path = dir.file(v.name);
        tq::testing::write_file_bytes(path, v.bytes);
        const PcmAudio audio = read_wav_file(path);
        EXPECT_EQ(audio.sample_rate, 48000u);
        EXPECT_EQ(audio.channels, 2u);
        EXPECT_EQ(audio.layout, kLayoutStereo);
        EXPECT_EQ(audio.samples, expected);
        EXPECT_EQ(load_input_audio(path).samples, expected);
        // 204 frames in chunks of 7 end with a 1-frame chunk, while 1 << 20 frames reads
        // everything in one call.
        EXPECT_EQ(stream_all(path, 7), expected);
        EXPECT_EQ(stream_all(path, 1 << 20), expected);
    }
}

// The whole-file reader walks every chunk and reads the last "data" chunk;
// a body longer than one read piece (65536 samples) comes through whole.
TEST(Ac3WavReaders, WholeFileReadsTheLastDataChunkAcrossPieces) {
    std::mt19937 rng(9);
    std::vector<float> expected;
    Bytes body;
    // 80002 samples exceed one 65536-sample piece of the whole-file reader, so the body is read in
    // two pieces.
    for (int i = 0; i < 2 * 40001; ++i) {
        const auto v = static_cast<std::int16_t>(static_cast<std::int32_t>(rng() % 65536) - 32768);
        put_u16le(body, static_cast<std::uint16_t>(v));
        expected.push_back(static_cast<float>(v / 32768.0));
    }
    // A first data chunk whose four samples must not appear in the result.
    const Bytes first_data = {1, 0, 2, 0, 3, 0, 4, 0};
    TempDir dir;
    const std::string path = dir.file("two_data.wav");
    // The odd 3-byte junk chunk between the data chunks and the LIST after the last one must both
    // be walked past.
    tq::testing::write_file_bytes(path, riff("RIFF", {riff_chunk("fmt ", fmt_payload(1, 2, 48000, 16)),
                                                      riff_chunk("data", first_data), riff_chunk("junk", Bytes(3, 7)),
                                                      riff_chunk("data", body), riff_chunk("LIST", Bytes(6, 1))}));
    const PcmAudio audio = read_wav_file(path);
    EXPECT_EQ(audio.channels, 2u);
    EXPECT_EQ(audio.samples, expected);
}

TEST(Ac3WavReaders, SampleScalesAndFloatClamping) {
    TempDir dir;
    WavShape s24;
    s24.channels = 1;
    s24.bits_per_sample = 24;
    const std::string p24 = dir.file("s24.wav");
    tq::testing::write_file_bytes(p24, make_wav(s24, {8388607, -8388608, 1}));
    // -8388608 reaches exactly -1.0, while the positive extreme stops one step below 1.0.
    EXPECT_EQ(read_wav_file(p24).samples,
              (std::vector<float>{static_cast<float>(8388607 / 8388608.0), -1.0f, static_cast<float>(1 / 8388608.0)}));
    WavShape s32 = s24;
    s32.bits_per_sample = 32;
    const std::string p32 = dir.file("s32.wav");
    tq::testing::write_file_bytes(p32, make_wav(s32, {std::numeric_limits<std::int32_t>::min(), 1 << 8}));
    // The 32-bit scale is 2^31: INT32_MIN gives -1.0 and 256 gives 2^-23.
    EXPECT_EQ(read_wav_file(p32).samples, (std::vector<float>{-1.0f, static_cast<float>(256 / 2147483648.0)}));

    WavShape f32 = s24;
    f32.bits_per_sample = 32;
    f32.is_float = true;
    const std::string pf = dir.file("f32.wav");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    tq::testing::write_file_bytes(pf, make_wav_from_doubles(f32, {1.5, -3.0, nan, 0.25, -inf, inf}));
    const std::vector<float> expected = {1.0f, -1.0f, 0.0f, 0.25f, -1.0f, 1.0f};  // NaN reads as 0
    EXPECT_EQ(read_wav_file(pf).samples, expected);
    // Chunks of 4 frames over these 6 mono samples take a full chunk and then a partial one, and
    // the streaming reader must clamp the same way.
    EXPECT_EQ(stream_all(pf, 4), expected);
}

TEST(Ac3WavReaders, LayoutFromChannelsAndMask) {
    struct Case {
        std::uint16_t channels;
        bool extensible;
        std::uint32_t mask;
        std::uint32_t layout;
    };
    TempDir dir;
    const std::string path = dir.file("layout.wav");
    // Both 0x3F and 0x60F give 5.1 on six channels and 0x63F gives 7.1 on eight, yet 0x63F on six
    // and 0xFF on eight give no known layout; without an extensible header, 6 and 8 channels fall
    // back to 5.1 and 7.1.
    for (const Case& c : {Case{1, false, 0, kLayoutMono}, Case{2, true, 0x33, kLayoutStereo},
                          Case{6, true, 0x3F, kLayout51}, Case{6, true, 0x60F, kLayout51},
                          Case{6, true, 0x63F, kLayoutUnknown}, Case{6, false, 0, kLayout51},
                          Case{8, false, 0, kLayout71}, Case{8, true, 0x63F, kLayout71},
                          Case{8, true, 0xFF, kLayoutUnknown}, Case{3, true, 0x7, kLayoutUnknown}}) {
        WavShape shape;
        shape.channels = c.channels;
        shape.extensible = c.extensible;
        shape.channel_mask = c.mask;
        tq::testing::write_file_bytes(path, make_wav(shape, std::vector<std::int32_t>(4u * c.channels, 0)));
        EXPECT_EQ(read_wav_file(path).layout, c.layout) << c.channels << " ch, mask " << c.mask;
        // The streaming reader must derive the same layout as the whole-file one.
        EXPECT_EQ(WavStreamReader(path).layout(), c.layout);
    }
}

// Each damaged header with the messages of the whole-file reader and of the
// streaming reader's constructor ("" where the streaming reader opens it).
TEST(Ac3WavReaders, ErrorTable) {
    const Bytes fmt16 = riff_chunk("fmt ", fmt_payload(1, 2, 48000, 16));
    // Holds 8 zero bytes: two 16-bit stereo frames.
    const Bytes data4 = riff_chunk("data", Bytes(8, 0));
    Bytes ext_short_size = fmt_payload(0xFFFE, 2, 48000, 16);
    // An extensible fmt with 21 appended as the extension size, padded to 40 bytes so only that
    // size field is wrong.
    put_u16le(ext_short_size, 21);
    ext_short_size.resize(40, 0);
    struct Case {
        const char* name;
        Bytes file;
        std::string whole;
        std::string streaming;
    };
    // An empty streaming message marks a file the streaming constructor accepts because it reads
    // no data body and stops at the data chunk: a 6 GiB RF64 (past the whole-file path's 4 GiB), a
    // data chunk cut short or claiming 4 GiB, an empty data chunk, and five stray bytes after the
    // data. The whole-file reader walks every chunk and reads the body, so those fail there; in
    // turn, fmt after data passes only the whole-file walk.
    const std::vector<Case> cases = {
        {"not RIFF", riff("RIFX", {fmt16, data4}), "Input is not RIFF/WAVE or RF64/WAVE",
         "Input is not RIFF/WAVE or RF64/WAVE"},
        {"header cut in the size", Bytes{'R', 'I', 'F', 'F', 1}, "Unexpected end of WAVE file",
         "Unexpected end of WAVE file"},
        {"no chunks", riff("RIFF", {}), "Incomplete WAVE/RF64 file", "Incomplete WAVE/RF64 file"},
        {"short ds64", riff("RF64", {raw_chunk("ds64", 20, Bytes(20, 0)), fmt16, data4}),
         "Malformed RF64 ds64 chunk", "Malformed RF64 ds64 chunk"},
        {"ds64 table too long", riff("RF64", {ds64(8, 1, 36), fmt16, data4}), "Malformed RF64 ds64 table",
         "Malformed RF64 ds64 table"},
        // 12 * 0x15555556 wraps to 8 in 32 bits and would pass a 36-byte chunk.
        {"ds64 table length that wraps 32 bits", riff("RF64", {ds64(8, 0x15555556u, 36), fmt16, data4}),
         "Malformed RF64 ds64 table", "Malformed RF64 ds64 table"},
        {"short fmt", riff("RIFF", {riff_chunk("fmt ", Bytes(14, 0)), data4}), "Malformed WAVE fmt chunk",
         "Malformed WAVE fmt chunk"},
        {"extensible size below 22", riff("RIFF", {riff_chunk("fmt ", ext_short_size), data4}),
         "Malformed WAVEFORMATEXTENSIBLE fmt chunk", "Malformed WAVEFORMATEXTENSIBLE fmt chunk"},
        {"extensible tag without extension", riff("RIFF", {riff_chunk("fmt ", fmt_payload(0xFFFE, 2, 48000, 16)), data4}),
         "Unsupported WAVE encoding (PCM/IEEE float only)", "Unsupported WAVE encoding (PCM/IEEE float only)"},
        {"RF64 data size without ds64", riff("RF64", {fmt16, raw_chunk("data", 0xFFFFFFFFu, Bytes(8, 0))}),
         "RF64 data chunk requires ds64 dataSize", "RF64 data chunk requires ds64 dataSize"},
        {"RF64 ds64 data size 0", riff("RF64", {ds64(0), fmt16, raw_chunk("data", 0xFFFFFFFFu, Bytes(8, 0))}),
         "RF64 data chunk requires ds64 dataSize", "RF64 data chunk requires ds64 dataSize"},
        {"RF64 of 6 GiB", riff("RF64", {ds64(6ull << 30), fmt16, raw_chunk("data", 0xFFFFFFFFu, Bytes(8, 0))}),
         "Audio data is too large for this build", ""},
        {"data cut short", riff("RIFF", {fmt16, raw_chunk("data", 16, Bytes(8, 0))}),
         "Truncated WAVE/RF64 data chunk", ""},
        {"40 bytes claiming 4 GiB", riff("RIFF", {fmt16, raw_chunk("data", 0xFFFFFFF0u)}),
         "Truncated WAVE/RF64 data chunk", ""},
        {"no data chunk", riff("RIFF", {fmt16}), "Incomplete WAVE/RF64 file", "Incomplete WAVE/RF64 file"},
        {"empty data chunk", riff("RIFF", {fmt16, riff_chunk("data", {})}), "Incomplete WAVE/RF64 file", ""},
        {"zero channels", riff("RIFF", {riff_chunk("fmt ", fmt_payload(1, 0, 48000, 16)), data4}),
         "Incomplete WAVE/RF64 file", "Incomplete WAVE/RF64 file"},
        {"zero rate", riff("RIFF", {riff_chunk("fmt ", fmt_payload(1, 2, 0, 16)), data4}),
         "Incomplete WAVE/RF64 file", "Incomplete WAVE/RF64 file"},
        {"ADPCM", riff("RIFF", {riff_chunk("fmt ", fmt_payload(2, 2, 48000, 16)), data4}),
         "Unsupported WAVE encoding (PCM/IEEE float only)", "Unsupported WAVE encoding (PCM/IEEE float only)"},
        {"8-bit", riff("RIFF", {riff_chunk("fmt ", fmt_payload(1, 2, 48000, 8)), data4}),
         "Supported WAVE depths: 16/24/32-bit", "Supported WAVE depths: 16/24/32-bit"},
        {"24-bit float", riff("RIFF", {riff_chunk("fmt ", fmt_payload(3, 2, 48000, 24)), riff_chunk("data", Bytes(6, 0))}),
         "Only float32 WAVE is supported", "Only float32 WAVE is supported"},
        {"unaligned data", riff("RIFF", {fmt16, riff_chunk("data", Bytes(6, 0))}),
         "WAVE data size is not aligned to complete sample frames",
         "WAVE data size is not aligned to complete sample frames"},
        {"fmt after data", riff("RIFF", {data4, fmt16}), "", "Incomplete WAVE/RF64 file"},
        {"five stray bytes at the end", riff("RIFF", {fmt16, data4, Bytes{'L', 'I', 'S', 'T', 0}}),
         "Unexpected end of WAVE file", ""},
        {"three stray bytes at the end", riff("RIFF", {fmt16, data4, Bytes{1, 2, 3}}), "", ""},
    };
    TempDir dir;
    const std::string path = dir.file("case.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tq::testing::write_file_bytes(path, c.file);
        // An empty whole-file message means that reader must accept the file.
        if (c.whole.empty()) {
            EXPECT_NO_THROW(read_wav_file(path));
        } else {
            expect_throw_message<std::runtime_error>([&] { read_wav_file(path); }, c.whole);
        }
        if (c.streaming.empty()) {
            EXPECT_NO_THROW(WavStreamReader reader(path));
        } else {
            expect_throw_message<std::runtime_error>([&] { WavStreamReader reader(path); }, c.streaming);
        }
    }
    // Both readers name the path in the open failure.
    const std::string missing = dir.file("missing.wav");
    expect_throw_message<std::runtime_error>([&] { read_wav_file(missing); }, "Cannot open input: " + missing);
    expect_throw_message<std::runtime_error>([&] { WavStreamReader reader(missing); },
                                             "Cannot open input: " + missing);
}

TEST(Ac3WavReaders, StreamingReaderLimitsAndRewind) {
    TempDir dir;
    const std::string path = dir.file("cut.wav");
    // 16 bytes claimed, 8 present: the second chunk of 2 frames meets the cut.
    tq::testing::write_file_bytes(
        path, riff("RIFF", {riff_chunk("fmt ", fmt_payload(1, 2, 48000, 16)), raw_chunk("data", 16, Bytes(8, 0))}));
    WavStreamReader cut(path);
    // The total comes from the claimed 16 bytes over 4-byte frames, not from the 8 bytes present.
    EXPECT_EQ(cut.total_frames(), 4u);
    std::vector<float> out;
    EXPECT_TRUE(cut.read_frames(2, out));
    // The first read took the 8 bytes present, so this one meets the end of the file.
    expect_throw_message<std::runtime_error>([&] { cut.read_frames(2, out); }, "Truncated WAVE/RF64 data chunk");

    // 6 GiB claimed: opens; a chunk of more than 4 GiB of bytes is refused.
    const std::string big = dir.file("big.rf64");
    tq::testing::write_file_bytes(big, riff("RF64", {ds64(6ull << 30), riff_chunk("fmt ", fmt_payload(1, 2, 48000, 16)),
                                                     raw_chunk("data", 0xFFFFFFFFu, Bytes(8, 0))}));
    WavStreamReader huge(big);
    // 6 GiB over 4-byte frames gives 1610612736 frames.
    EXPECT_EQ(huge.total_frames(), (6ull << 30) / 4);
    // 2^31 frames of 4 bytes ask for 8 GiB in one call, past the 4 GiB a chunk may take.
    expect_throw_message<std::runtime_error>([&] { huge.read_frames(1ull << 31, out); },
                                             "Requested WAVE streaming chunk is too large");

    const std::string ok = dir.file("ok.wav");
    WavShape shape;
    tq::testing::write_file_bytes(ok, make_wav(shape, {1, 2, 3, 4, 5, 6}));
    WavStreamReader reader(ok);
    // Six samples make three stereo frames; a request for zero frames returns false with an empty
    // output.
    EXPECT_FALSE(reader.read_frames(0, out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(reader.read_frames(2, out));
    const std::vector<float> first = out;
    // Only one frame is left after the first two, so 5 are asked and 2 samples come back.
    EXPECT_TRUE(reader.read_frames(5, out));
    EXPECT_EQ(out.size(), 2u);
    // At the end read_frames returns false, which is what ends the loop in stream_all.
    EXPECT_FALSE(reader.read_frames(5, out));
    // Rewinding resets the position to the first frame, so the first chunk reads back identically.
    reader.rewind();
    EXPECT_EQ(reader.frames_read(), 0u);
    ASSERT_TRUE(reader.read_frames(2, out));
    EXPECT_EQ(out, first);
}

TEST(Ac3WavReaders, StreamingProbes) {
    TempDir dir;
    WavShape stereo;
    const std::string st = dir.file("st.WAV");
    tq::testing::write_file_bytes(st, make_wav(stereo, std::vector<std::int32_t>(20, 0)));
    std::uint32_t rate = 0, channels = 0, layout = 0;
    std::uint64_t frames = 0;
    // The upper-case .WAV extension is accepted; 20 samples make 10 stereo frames.
    EXPECT_TRUE(can_stream_matrix(st, rate, frames));
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(frames, 10u);
    EXPECT_TRUE(can_stream_multichannel(st, rate, channels, layout, frames));
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(layout, kLayoutStereo);

    WavShape surround;
    surround.channels = 6;
    surround.sample_rate = 96000;
    surround.extensible = true;
    surround.channel_mask = 0x60F;
    const std::string s51 = dir.file("s51.rf64");
    // Named .rf64 but built as plain RIFF: the probes go by extension, and the reader accepts
    // either form.
    tq::testing::write_file_bytes(s51, make_wav(surround, std::vector<std::int32_t>(12, 0)));
    // The matrix probe takes only stereo.
    EXPECT_FALSE(can_stream_matrix(s51, rate, frames));
    EXPECT_TRUE(can_stream_multichannel(s51, rate, channels, layout, frames));
    EXPECT_EQ(layout, kLayout51);

    surround.channel_mask = 0x63F;  // six channels in no known layout
    const std::string odd = dir.file("odd.wav");
    tq::testing::write_file_bytes(odd, make_wav(surround, std::vector<std::int32_t>(12, 0)));
    // An unknown layout is refused even though six channels at 96000 Hz would otherwise pass.
    EXPECT_FALSE(can_stream_multichannel(odd, rate, channels, layout, frames));

    WavShape slow = stereo;
    slow.sample_rate = 32000;
    const std::string s32k = dir.file("s32k.wav");
    tq::testing::write_file_bytes(s32k, make_wav(slow, std::vector<std::int32_t>(4, 0)));
    EXPECT_FALSE(can_stream_multichannel(s32k, rate, channels, layout, frames));
    // Even when refusing, the probe has written the rate it read.
    EXPECT_EQ(rate, 32000u);

    // A FLAC name is refused without reading; damaged and missing files answer false.
    const std::string flac = dir.file("st.flac");
    tq::testing::write_file_bytes(flac, make_wav(stereo, std::vector<std::int32_t>(4, 0)));
    // WAVE bytes under a .flac name are refused by extension alone.
    EXPECT_FALSE(can_stream_matrix(flac, rate, frames));
    const std::string bad = dir.file("bad.wav");
    tq::testing::write_file_bytes(bad, Bytes{'R', 'I', 'F', 'F'});
    // Four bytes make the reader's constructor throw, which the probe turns into false.
    EXPECT_FALSE(can_stream_multichannel(bad, rate, channels, layout, frames));
    EXPECT_FALSE(can_stream_matrix(dir.file("none.wav"), rate, frames));
}

TEST(Ac3InputDispatch, ExtensionChoosesTheReader) {
    EXPECT_EQ(lowercase_extension("a/b.c/Song.FLAC"), ".flac");
    EXPECT_EQ(lowercase_extension("dir.x/noext"), ".x/noext");  // the dot is searched in the whole path
    EXPECT_EQ(lowercase_extension("noext"), "");
    // A short ".fla", no extension and an unlisted one all get the same refusal.
    for (const std::string path : {"in.fla", "in", "in.mp3"}) {
        expect_throw_message<std::runtime_error>([&] { load_input_audio(path); },
                                                 "Unsupported input extension; use WAV/RF64 or FLAC");
    }
}

}  // namespace
}  // namespace tq::ac3
