// The WAVE/RF64 reader: what it delivers, and every refusal with its message.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alac/input/wav_reader.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::testing::make_wav;
using tq::testing::put_u16le;
using tq::testing::put_u32le;
using tq::testing::put_u64le;
using tq::testing::riff_chunk;
using tq::testing::WavShape;
using Bytes = std::vector<std::uint8_t>;

// A consumer that keeps every block it receives.
struct Collector : tq::PcmConsumerContext {
    std::vector<std::vector<std::int32_t>> channels;
    std::vector<std::uint32_t> block_frames;
    // When true, collect still stores the block but returns false, so the reader sees its consumer
    // refuse after that block.
    bool refuse = false;
    // Copied from *format on the first call only, so later changes to the reader's format do not
    // show here.
    tq::AudioFormat seen{};  // the format as it stood at the first block
};

// The callback given to stream_wav_pcm; context must point at a Collector whose format pointer is
// set before the read, because the first call dereferences it.
bool collect(tq::PcmConsumerContext* context, const std::int32_t* const* channels, std::uint32_t frames) {
    auto* c = static_cast<Collector*>(context);
    // Only the first block takes the format and sizes the per-channel vectors; later blocks reuse
    // that channel count.
    if (c->block_frames.empty()) {
        c->seen = *c->format;
        c->channels.resize(c->format->channels);
    }
    // The block is recorded before the refusal is returned, so a consumer refusing its first block
    // still shows one entry in block_frames.
    c->block_frames.push_back(frames);
    // The reader hands planar data: channels[ch] points at frames samples of channel ch, appended
    // in arrival order.
    for (std::size_t ch = 0; ch < c->channels.size(); ++ch) {
        c->channels[ch].insert(c->channels[ch].end(), channels[ch], channels[ch] + frames);
    }
    return !c->refuse;
}

// The outcome of one read: the reader's return value, its error text, the format it filled and
// everything the consumer kept.
struct ReadResult {
    bool ok = false;
    std::string error;
    tq::AudioFormat format{};
    Collector collected;
};

// Writes the bytes into a fresh temporary file and streams it through collect; with refuse set,
// the consumer refuses its first block.
ReadResult read_bytes(const Bytes& file, bool refuse = false) {
    tq::testing::TempDir dir;
    const std::string path = dir.file("in.wav");
    tq::testing::write_file_bytes(path, file);
    ReadResult r;
    // The Collector reads the same AudioFormat object the reader fills, so seen captures it as it
    // stood at the first block.
    r.collected.format = &r.format;
    r.collected.refuse = refuse;
    r.ok = tq::stream_wav_pcm(path, r.format, collect, &r.collected, r.error);
    return r;
}

// An arithmetic sequence: ramp(3, -20000, 2) gives -20000, -19998, -19996; the index is cast to
// int32 before the multiply.
std::vector<std::int32_t> ramp(std::size_t count, std::int32_t start, std::int32_t step) {
    std::vector<std::int32_t> v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = start + static_cast<std::int32_t>(i) * step;
    return v;
}

// The body of a "fmt " chunk with the given fields (extensible when ext_size > 0).
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t align,
               std::uint16_t bits, std::uint16_t ext_size = 0, std::uint16_t valid = 0, std::uint32_t sub = 1) {
    // Layout: tag, channels, rate, byte rate, align and bits make 16 bytes; with ext_size > 0, 24
    // more follow (ext_size, valid bits, two 32-bit fields and a 12-byte tail), 40 in all.
    Bytes b;
    put_u16le(b, tag);
    put_u16le(b, channels);
    put_u32le(b, rate);
    // The byte rate is derived as rate * align, e.g. 44100 * 4 = 176400 for 16-bit stereo, so it
    // always matches the align a case passes.
    put_u32le(b, rate * align);
    put_u16le(b, align);
    put_u16le(b, bits);
    // ext_size is written exactly as given while the extension bytes are always 22, so a case can
    // declare a size that disagrees with the body, as the cbSize 20 refusal does.
    if (ext_size > 0) {
        put_u16le(b, ext_size);
        put_u16le(b, valid);
        put_u32le(b, 3);
        // The cases pass 1 here by default and 3 in the extensible float case, which the reader
        // refuses as not integer PCM.
        put_u32le(b, sub);
        const std::uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), tail, tail + 12);
    }
    return b;
}

// "RIFF"/"RF64" + "WAVE" + the chunks given, in order.
Bytes wave_file(const std::vector<Bytes>& chunks, const char* id = "RIFF") {
    // The RIFF size field is always 0; the cases that read successfully show the reader does not
    // depend on it.
    Bytes out(id, id + 4);
    put_u32le(out, 0);
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// The declared size and the payload are independent, so a chunk can claim more bytes than the file
// holds.
Bytes data_chunk_with_size(std::uint32_t declared, const Bytes& payload) {
    Bytes out = {'d', 'a', 't', 'a'};
    put_u32le(out, declared);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// 16-bit stereo at 44100 Hz: an align of 4 is 2 channels of 2 bytes.
const Bytes kStereo16Fmt = riff_chunk("fmt ", fmt_body(1, 2, 44100, 4, 16));

// 10000 frames split into blocks of at most 4096: 4096 + 4096 + 1808 = 10000.
TEST(WavReader, DeliversBlocksOf4096AndTheFormat) {
    WavShape shape;
    shape.sample_rate = 44100;
    shape.channels = 2;
    // 20000 interleaved samples from -20000 in steps of 2 end at 19998, all inside the 16-bit
    // range.
    const auto samples = ramp(2 * 10000, -20000, 2);
    const ReadResult r = read_bytes(make_wav(shape, samples));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.collected.block_frames, (std::vector<std::uint32_t>{4096, 4096, 1808}));
    EXPECT_EQ(r.collected.seen.sample_rate, 44100u);
    EXPECT_EQ(r.collected.seen.bits_per_sample, 16u);
    EXPECT_EQ(r.collected.seen.channels, 2u);
    EXPECT_EQ(r.collected.seen.total_frames, 10000u);
    // Even interleaved indices must land in channel 0 and odd ones in channel 1.
    for (std::size_t i = 0; i < 10000; ++i) {
        ASSERT_EQ(r.collected.channels[0][i], samples[2 * i]);
        ASSERT_EQ(r.collected.channels[1][i], samples[2 * i + 1]);
    }
}

// Each case stores the extremes of the valid depth in a wider container and expects them back
// right-aligned, with bits_per_sample reporting the valid depth rather than the container.
TEST(WavReader, RightAlignsValidBitsInEveryContainer) {
    struct Case {
        std::uint16_t container, valid;
        std::int32_t lo, hi;
    };
    const Case cases[] = {{16, 16, -32768, 32767},          {24, 20, -524288, 524287},
                          {24, 24, -8388608, 8388607},      {32, 16, -32768, 32767},
                          {32, 20, -524288, 524287},        {32, 24, -8388608, 8388607},
                          {32, 32, INT32_MIN, INT32_MAX}};
    for (const Case& c : cases) {
        WavShape shape;
        shape.channels = 3;
        shape.bits_per_sample = c.container;
        shape.valid_bits = c.valid;
        shape.extensible = true;
        // Six samples over three channels make two frames, so each channel gets two values: its
        // first-frame sample, then its second-frame sample.
        const std::vector<std::int32_t> samples = {c.lo, -1, c.hi, 0, 1, c.lo + 1};
        const ReadResult r = read_bytes(make_wav(shape, samples));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.collected.seen.bits_per_sample, c.valid);
        EXPECT_EQ(r.collected.channels[0], (std::vector<std::int32_t>{c.lo, 0})) << c.container << "/" << c.valid;
        EXPECT_EQ(r.collected.channels[1], (std::vector<std::int32_t>{-1, 1}));
        EXPECT_EQ(r.collected.channels[2], (std::vector<std::int32_t>{c.hi, c.lo + 1}));
    }
}

TEST(WavReader, SkipsOddChunksWithTheirPadAndReadsRf64) {
    WavShape shape;
    shape.channels = 1;
    // The reader must also skip the pad byte, 8 bytes in all, to find the next chunk header.
    shape.chunks_before_fmt = riff_chunk("LIST", Bytes(7, 'x'));   // odd: one pad byte follows
    shape.chunks_before_data = riff_chunk("junk", Bytes(1, 0));
    const ReadResult plain = read_bytes(make_wav(shape, {5, -6, 7}));
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.collected.channels[0], (std::vector<std::int32_t>{5, -6, 7}));

    shape.rf64 = true;  // data size 0xFFFFFFFF, the real size in ds64
    const ReadResult rf64 = read_bytes(make_wav(shape, {5, -6, 7}));
    ASSERT_TRUE(rf64.ok) << rf64.error;
    EXPECT_EQ(rf64.collected.seen.total_frames, 3u);
    EXPECT_EQ(rf64.collected.channels[0], (std::vector<std::int32_t>{5, -6, 7}));
}

// One stereo frame: the 16-bit little-endian samples 1 and 2.
TEST(WavReader, OneFrameGivesOneBlock) {
    const ReadResult r = read_bytes(wave_file({kStereo16Fmt, riff_chunk("data", {1, 0, 2, 0})}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.collected.block_frames, (std::vector<std::uint32_t>{1}));
}

TEST(WavReader, StreamedSizeDeliversCompleteBlocksThenReportsTruncation) {
    // A RIFF file written while streaming: data size 0xFFFFFFFF (a multiple of
    // 1-channel 24-bit frames), 5000 frames present.
    const Bytes fmt = riff_chunk("fmt ", fmt_body(1, 1, 48000, 3, 24));
    // 0xFFFFFFFF / 3 = 1431655765 frames are declared, but only 5000 are present: one full
    // 4096-frame block is delivered, and the remaining 904 frames end in the truncation error
    // instead of a short block.
    const ReadResult r = read_bytes(wave_file({fmt, data_chunk_with_size(0xFFFFFFFFu, Bytes(3 * 5000, 0))}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "truncated WAV PCM data");
    EXPECT_EQ(r.collected.block_frames, (std::vector<std::uint32_t>{4096}));

    // RF64 without ds64: 0xFFFFFFFF is the size itself.
    const ReadResult rf = read_bytes(wave_file({fmt, data_chunk_with_size(0xFFFFFFFFu, Bytes(3 * 10, 0))}, "RF64"));
    EXPECT_EQ(rf.error, "truncated WAV PCM data");
    EXPECT_EQ(rf.format.total_frames, 0xFFFFFFFFull / 3);
    EXPECT_TRUE(rf.collected.block_frames.empty());
}

// Each file is built to fail one specific check; the expected message pins which check fired.
TEST(WavReader, RefusesMalformedFilesWithTheirMessages) {
    Bytes ds64_short;
    put_u64le(ds64_short, 0);
    put_u64le(ds64_short, 0);
    put_u64le(ds64_short, 0);  // 24 bytes: below the 28 a ds64 needs
    Bytes ds64_cut = {'d', 's', '6', '4'};
    put_u32le(ds64_cut, 28);
    // The header declares 28 bytes, but only 10 follow before the end of the file.
    ds64_cut.resize(ds64_cut.size() + 10, 0);  // the file ends inside the chunk
    Bytes fmt_cut = {'f', 'm', 't', ' '};
    put_u32le(fmt_cut, 16);
    // The header declares 16 bytes, but only 8 are present.
    fmt_cut.resize(fmt_cut.size() + 8, 0);
    Bytes fmt_huge = {'f', 'm', 't', ' '};
    // The header declares 65537 bytes with no body at all; the expected message shows the size is
    // refused before any truncation is noticed.
    put_u32le(fmt_huge, 0x10001);

    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"short header", Bytes{'R', 'I', 'F', 'F', 0, 0}, "input is not a RIFF/RF64 WAVE file"},
        {"not RIFF", wave_file({kStereo16Fmt}, "RIFX"), "input is not a RIFF/RF64 WAVE file"},
        {"not WAVE", [] { Bytes b = wave_file({kStereo16Fmt}); b[8] = 'A'; return b; }(),
         "input is not a RIFF/RF64 WAVE file"},
        {"no data chunk", wave_file({kStereo16Fmt, riff_chunk("LIST", Bytes(4, 0))}),
         "WAV/RF64 input has no usable PCM data chunk"},
        {"empty data chunk", wave_file({kStereo16Fmt, riff_chunk("data", {})}),
         "WAV/RF64 input has no usable PCM data chunk"},
        {"ds64 too small", wave_file({riff_chunk("ds64", ds64_short)}, "RF64"), "RF64 ds64 chunk is invalid"},
        {"ds64 cut off", wave_file({ds64_cut}, "RF64"), "truncated RF64 ds64 chunk"},
        {"fmt too large", wave_file({fmt_huge}), "WAV fmt chunk is unreasonably large"},
        {"fmt cut off", wave_file({fmt_cut}), "truncated WAV fmt chunk"},
        {"data before fmt (a fmt after data is never seen)", wave_file({riff_chunk("data", {0, 0, 0, 0}), kStereo16Fmt}),
         "WAV data chunk appears before fmt chunk"},
        {"fmt too short", wave_file({riff_chunk("fmt ", Bytes(14, 0))}), "WAV fmt chunk is too short"},
        {"float", wave_file({riff_chunk("fmt ", fmt_body(3, 2, 44100, 8, 32))}), "WAV input is not integer PCM"},
        {"extensible cbSize 20", wave_file({riff_chunk("fmt ", fmt_body(0xFFFE, 2, 44100, 4, 16, 20, 16))}),
         "WAVEFORMATEXTENSIBLE fmt chunk is incomplete"},
        {"extensible body 24", wave_file({riff_chunk("fmt ", [] {
                                             // cbSize 22 claims a full extension, but the body is
                                             // cut to 24 bytes: the 16 base bytes plus 8 of the
                                             // extension.
                                             Bytes b = fmt_body(0xFFFE, 2, 44100, 4, 16, 22, 16);
                                             b.resize(24);
                                             return b;
                                         }())}),
         "WAVEFORMATEXTENSIBLE fmt chunk is incomplete"},
        {"extensible float", wave_file({riff_chunk("fmt ", fmt_body(0xFFFE, 2, 44100, 8, 32, 22, 32, 3))}),
         "WAVEFORMATEXTENSIBLE input is not integer PCM"},
        {"0 channels", wave_file({riff_chunk("fmt ", fmt_body(1, 0, 44100, 0, 16))}),
         "WAV channel count must be between 1 and 8"},
        {"9 channels", wave_file({riff_chunk("fmt ", fmt_body(1, 9, 44100, 18, 16))}),
         "WAV channel count must be between 1 and 8"},
        {"rate 0", wave_file({riff_chunk("fmt ", fmt_body(1, 2, 0, 4, 16))}), "WAV sample rate is invalid"},
        {"8-bit", wave_file({riff_chunk("fmt ", fmt_body(1, 2, 44100, 2, 8))}),
         "TQ-ALAC accepts 16, 24 or 32-bit PCM containers"},
        {"valid bits 0", wave_file({riff_chunk("fmt ", fmt_body(0xFFFE, 2, 44100, 6, 24, 22, 0))}),
         "TQ-ALAC accepts 16, 20, 24 or 32 valid PCM bits"},
        {"valid bits 18", wave_file({riff_chunk("fmt ", fmt_body(0xFFFE, 2, 44100, 6, 24, 22, 18))}),
         "TQ-ALAC accepts 16, 20, 24 or 32 valid PCM bits"},
        {"20 in 16", wave_file({riff_chunk("fmt ", fmt_body(0xFFFE, 2, 44100, 4, 16, 22, 20))}),
         "WAV valid bit depth exceeds its PCM container"},
        {"block align", wave_file({riff_chunk("fmt ", fmt_body(1, 2, 44100, 6, 16))}),
         "WAV block alignment is inconsistent with its PCM format"},
        {"partial frame", wave_file({kStereo16Fmt, riff_chunk("data", {1, 2, 3, 4, 5, 6})}),
         "WAV data size is not aligned to complete sample frames"},
        {"data cut off", wave_file({kStereo16Fmt, data_chunk_with_size(8, {1, 2, 3, 4})}),
         "truncated WAV PCM data"},
    };
    for (const Case& c : cases) {
        const ReadResult r = read_bytes(c.file);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error, c.message) << c.name;
        // Only a truncation can follow delivered blocks; every other refusal must happen before
        // the consumer sees anything.
        if (std::string(c.message) != "truncated WAV PCM data") {
            EXPECT_TRUE(r.collected.block_frames.empty()) << c.name;
        }
    }
}

// Two fmt chunks precede the data, and the second one governs it: read as mono, its 4 bytes become
// 2 frames at 22050 Hz.
TEST(WavReader, LaterFmtChunkReplacesTheEarlierOne) {
    const Bytes first = riff_chunk("fmt ", fmt_body(1, 2, 44100, 4, 16));
    const Bytes second = riff_chunk("fmt ", fmt_body(1, 1, 22050, 2, 16));
    const ReadResult r = read_bytes(wave_file({first, second, riff_chunk("data", {1, 0, 2, 0})}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.collected.seen.channels, 1u);
    EXPECT_EQ(r.collected.seen.sample_rate, 22050u);
    EXPECT_EQ(r.collected.block_frames, (std::vector<std::uint32_t>{2}));
}

TEST(WavReader, MissingFileAndRefusingConsumer) {
    tq::AudioFormat format{};
    Collector c;
    c.format = &format;
    // The error string is pre-filled so the check shows the reader overwrites it on failure.
    std::string error = "stale";
    EXPECT_FALSE(tq::stream_wav_pcm("/nonexistent/in.wav", format, collect, &c, error));
    EXPECT_EQ(error, "could not open WAV/RF64 input");

    WavShape shape;
    // 5000 frames need two blocks; refusing the first stops the read after exactly one call.
    const ReadResult r = read_bytes(make_wav(shape, ramp(2 * 5000, 0, 1)), /*refuse=*/true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "WAV decode was aborted by the PCM consumer");
    EXPECT_EQ(r.collected.block_frames.size(), 1u);
}

}  // namespace
