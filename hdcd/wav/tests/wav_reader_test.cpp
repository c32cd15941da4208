// The WAVE/RF64 reader: accepted layouts, refusals with their messages (also
// as the program's --scan prints them), and how the data ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hdcd/wav/wav_reader.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::hdcd::WavReader;
using tq::testing::make_wav;
using tq::testing::put_u32le;
using tq::testing::put_u64le;
using tq::testing::riff_chunk;
using tq::testing::WavShape;

// An 8-byte header plus a 28-byte body: three 64-bit sizes and a 32-bit table count.
constexpr std::size_t kDs64ChunkBytes = 8 + 28;

// Outcome of one open: the return value, the error text and the reader it filled.
struct Opened {
    int ok = 0;
    std::string message;
    WavReader reader{};
};

// Every call rewrites the same in.wav, so a --scan run after an open reads exactly these bytes.
Opened open_bytes(const tq::testing::TempDir& dir, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir.file("in.wav");
    tq::testing::write_file_bytes(path, bytes);
    Opened opened;
    char err[256] = "";
    opened.ok = tq::hdcd::wav_reader_open(&opened.reader, path.c_str(), err, sizeof err);
    opened.message = err;
    return opened;
}

// Reads `block` frames at a time until a read returns fewer, keeping 2 * got values from each. A
// file that holds a whole number of blocks ends on a read of 0.
std::vector<std::int32_t> read_all(WavReader* reader, int block) {
    std::vector<std::int32_t> all;
    std::vector<std::int32_t> buffer(2 * static_cast<std::size_t>(block));
    for (;;) {
        const int got = tq::hdcd::wav_reader_read_frames(reader, buffer.data(), block);
        all.insert(all.end(), buffer.begin(), buffer.begin() + 2 * got);
        if (got < block) {
            return all;
        }
    }
}

WavShape stereo16() {
    WavShape shape;
    shape.sample_rate = 44100;
    return shape;
}

// Bytes of an RF64 file whose data size is in the ds64 chunk, with that
// chunk removed (it sits right after "WAVE").
std::vector<std::uint8_t> rf64_without_ds64() {
    WavShape shape = stereo16();
    shape.rf64 = true;
    auto bytes = make_wav(shape, {1, 2, 3, 4});
    // The RF64 header is 12 bytes, so the ds64 chunk starts at offset 12.
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
    bytes.erase(bytes.begin() + 12, bytes.begin() + 12 + kDs64ChunkBytes);
    return bytes;
}

TEST(WavReader, RefusesWithTheMessageOfEachFault) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    {
        WavShape mono = stereo16();
        mono.channels = 1;
        cases.push_back({"mono", make_wav(mono, {1, 2}), "Requires stereo integer PCM WAVE."});
    }
    {
        WavShape flt = stereo16();
        flt.bits_per_sample = 32;
        flt.is_float = true;
        cases.push_back({"float", tq::testing::make_wav_from_doubles(flt, {0.5, -0.5}),
                         "Requires stereo integer PCM WAVE."});
    }
    {
        WavShape shape = stereo16();
        auto bytes = make_wav(shape, {1, 2});
        // Move the data chunk in front of fmt: RIFF header, data (8 + 4), fmt (8 + 16).
        std::vector<std::uint8_t> reordered(bytes.begin(), bytes.begin() + 12);
        reordered.insert(reordered.end(), bytes.begin() + 36, bytes.end());
        reordered.insert(reordered.end(), bytes.begin() + 12, bytes.begin() + 36);
        // With data ahead of fmt the reader refuses with the missing-chunks message.
        cases.push_back({"data before fmt", reordered, "Required WAVE chunks not found."});
    }
    {
        WavShape shape = stereo16();
        shape.bits_per_sample = 24;
        shape.valid_bits = 16;
        shape.extensible = true;
        // The message lists the accepted depths; 16 valid bits in a 24-bit container is not among
        // them.
        cases.push_back({"24-bit with 16 valid bits", make_wav(shape, {1, 2}),
                         "Supported depths: PCM16, PCM20-in-24, PCM24."});
    }
    {
        WavShape shape = stereo16();
        shape.bits_per_sample = 32;
        cases.push_back({"32-bit integer", make_wav(shape, {1, 2}), "Supported depths: PCM16, PCM20-in-24, PCM24."});
    }
    {
        WavShape shape = stereo16();
        shape.bits_per_sample = 24;
        shape.extensible = true;
        auto bytes = make_wav(shape, {1, 2});
        // wValidBitsPerSample sits at byte 18 of the fmt body, which starts at 20.
        bytes[20 + 18] = 0;
        bytes[20 + 19] = 0;
        cases.push_back({"extensible with 0 valid bits", bytes, "Supported depths: PCM16, PCM20-in-24, PCM24."});
    }
    {
        WavShape shape = stereo16();
        shape.extensible = true;
        auto bytes = make_wav(shape, {1, 2});
        bytes[20 + 24] = 3;  // SubFormat: IEEE float
        cases.push_back({"extensible float", bytes, "WAVE_FORMAT_EXTENSIBLE input is not PCM integer."});
    }
    cases.push_back({"RF64 without ds64", rf64_without_ds64(), "RF64 data chunk requires a valid ds64 chunk."});
    {
        auto bytes = rf64_without_ds64();
        std::vector<std::uint8_t> body;
        // A well-formed body (RIFF size 0, data size 8, sample count 2, no table) placed after the
        // data chunk. The data chunk is met before any ds64, so the refusal matches the case with
        // none at all.
        put_u64le(body, 0);
        put_u64le(body, 8);
        put_u64le(body, 2);
        put_u32le(body, 0);
        const auto ds64 = riff_chunk("ds64", body);
        bytes.insert(bytes.end(), ds64.begin(), ds64.end());
        cases.push_back({"ds64 after data", bytes, "RF64 data chunk requires a valid ds64 chunk."});
    }
    {
        WavShape shape = stereo16();
        shape.rf64 = true;
        auto bytes = make_wav(shape, {1, 2});
        bytes[16] = 20;  // a ds64 chunk too small for its three sizes
        cases.push_back({"short ds64", bytes, "Required WAVE chunks not found."});
    }
    {
        auto bytes = make_wav(stereo16(), {1, 2});
        bytes[0] = 'X';
        cases.push_back({"not RIFF", bytes, "Input is not RIFF/RF64 WAVE."});
        // 11 bytes, one short of the 12-byte RIFF header.
        cases.push_back({"short header", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 11),
                         "Input is not RIFF/RF64 WAVE."});
    }
    {
        auto bytes = make_wav(stereo16(), {1, 2});
        // 36 bytes end right after the fmt chunk, before any data chunk.
        cases.push_back({"cut before data", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 36),
                         "Required WAVE chunks not found."});
    }
    {
        auto bytes = make_wav(stereo16(), {1, 2});
        // Byte 16 is the low byte of the fmt chunk's size field.
        bytes[16] = 14;  // fmt size below 16
        cases.push_back({"short fmt", bytes, "Required WAVE chunks not found."});
    }

    tq::testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened opened = open_bytes(dir, c.bytes);
        EXPECT_EQ(opened.ok, 0);
        EXPECT_EQ(opened.message, c.message);
        // A refused open leaves no open stream in the reader.
        EXPECT_EQ(opened.reader.file, nullptr);
        // The program's --scan refuses the same file with the same message.
        const auto scan = tq::testing::run_process({TQ_HDCD_EXE, "--scan", dir.file("in.wav")});
        EXPECT_EQ(scan.exit_code, 1);
        EXPECT_EQ(scan.out, "");
        EXPECT_EQ(scan.err, std::string("Error: ") + c.message + "\n");
    }

    // Neither a missing file nor a directory opens as an input file.
    ASSERT_EQ(mkdir(dir.file("folder.wav").c_str(), 0755), 0);
    for (const std::string name : {"missing.wav", "folder.wav"}) {
        SCOPED_TRACE(name);
        char err[256] = "";
        WavReader reader{};
        EXPECT_EQ(tq::hdcd::wav_reader_open(&reader, dir.file(name).c_str(), err, sizeof err), 0);
        EXPECT_STREQ(err, "Unable to open input file.");
        EXPECT_EQ(reader.file, nullptr);
    }
}

TEST(WavReader, SkipsAnOddSizedChunkAndItsPadBeforeFmt) {
    WavShape shape = stereo16();
    shape.chunks_before_fmt = riff_chunk("LIST", {'a', 'b', 'c'});
    // Three data bytes are padded to four, so the reader must step over 12 bytes to reach fmt.
    ASSERT_EQ(shape.chunks_before_fmt.size(), 8u + 4u);  // three bytes and the pad
    tq::testing::TempDir dir;
    Opened opened = open_bytes(dir, make_wav(shape, {100, -200, 32767, -32768}));
    ASSERT_EQ(opened.ok, 1) << opened.message;
    EXPECT_EQ(opened.reader.sample_rate, 44100u);
    // A block of 16 is larger than the file's 2 frames, so one short read returns all of it.
    EXPECT_EQ(read_all(&opened.reader, 16), (std::vector<std::int32_t>{100, -200, 32767, -32768}));
    tq::hdcd::wav_reader_close(&opened.reader);
}

TEST(WavReader, DeliversTwentyBitSamplesInTheirOwnRange) {
    WavShape shape = stereo16();
    shape.bits_per_sample = 24;
    shape.valid_bits = 20;
    shape.extensible = true;
    // Both ends of the 20-bit range, plus -1 and a small positive value, must read back unchanged.
    const std::vector<std::int32_t> samples = {(1 << 19) - 1, -(1 << 19), -1, 5};
    tq::testing::TempDir dir;
    Opened opened = open_bytes(dir, make_wav(shape, samples));
    ASSERT_EQ(opened.ok, 1) << opened.message;
    EXPECT_EQ(opened.reader.valid_bits, 20);
    EXPECT_EQ(opened.reader.container_bits, 24);
    // An extensible integer file is reported with format tag 1.
    EXPECT_EQ(opened.reader.format_tag, 1);
    // One frame per read: two full reads, then a read of 0 ends the loop.
    EXPECT_EQ(read_all(&opened.reader, 1), samples);
    tq::hdcd::wav_reader_close(&opened.reader);
}

TEST(WavReader, ReadsRf64AndItsDs64DataSize) {
    WavShape shape = stereo16();
    shape.rf64 = true;
    shape.bits_per_sample = 24;
    std::vector<std::int32_t> samples;
    // Values run from -2000060 to 1900057, beyond 16 bits but within 24.
    for (int i = 0; i < 40; ++i) {
        samples.push_back((i - 20) * 100003);
    }
    tq::testing::TempDir dir;
    Opened opened = open_bytes(dir, make_wav(shape, samples));
    ASSERT_EQ(opened.ok, 1) << opened.message;
    EXPECT_EQ(opened.reader.is_rf64, 1);
    // 20 frames of 2 x 3 bytes = 120, a size taken from ds64.
    EXPECT_EQ(opened.reader.data_size, 120u);
    EXPECT_EQ(tq::hdcd::wav_reader_frame_total(&opened.reader), 20u);
    // Blocks of 3: six full reads, then a short one of 2 frames.
    EXPECT_EQ(read_all(&opened.reader, 3), samples);
    tq::hdcd::wav_reader_close(&opened.reader);
}

TEST(WavReader, EndsCleanlyAtATruncatedOrOverclaimedEnd) {
    std::vector<std::int32_t> samples;
    // 64 samples are 32 frames, or 128 data bytes.
    for (int i = 0; i < 64; ++i) {
        samples.push_back(i * 7 - 100);
    }
    tq::testing::TempDir dir;
    {
        SCOPED_TRACE("cut inside the data, mid-frame");
        auto bytes = make_wav(stereo16(), samples);
        bytes.erase(bytes.end() - 6, bytes.end());  // the last frame and the right sample of the one before
        Opened opened = open_bytes(dir, bytes);
        ASSERT_EQ(opened.ok, 1);
        const auto got = read_all(&opened.reader, 10);
        // 30 whole frames remain; the half frame left at the end is dropped, not padded.
        EXPECT_EQ(got, std::vector<std::int32_t>(samples.begin(), samples.end() - 4));
        // A file that ends early is not a read failure; the shortfall shows only as missing bytes.
        EXPECT_EQ(opened.reader.read_failed, 0);
        EXPECT_EQ(tq::hdcd::wav_reader_missing_bytes(&opened.reader), 6u);
        tq::hdcd::wav_reader_close(&opened.reader);
    }
    {
        SCOPED_TRACE("whole, and a data chunk with a part frame after its whole ones");
        auto bytes = make_wav(stereo16(), samples);
        Opened whole = open_bytes(dir, bytes);
        ASSERT_EQ(whole.ok, 1);
        // The unmodified file reads back whole, with nothing missing.
        EXPECT_EQ(read_all(&whole.reader, 10), samples);
        EXPECT_EQ(tq::hdcd::wav_reader_missing_bytes(&whole.reader), 0u);
        tq::hdcd::wav_reader_close(&whole.reader);
        // data size 128 + 2: the part frame's two bytes are there but are no audio.
        bytes[40] = static_cast<std::uint8_t>(bytes[40] + 2);
        bytes.push_back(0x11);
        bytes.push_back(0x22);
        Opened odd = open_bytes(dir, bytes);
        ASSERT_EQ(odd.ok, 1);
        // 130 bytes hold 32 whole frames; the trailing 2 bytes are not returned as audio.
        EXPECT_EQ(read_all(&odd.reader, 10), samples);
        EXPECT_EQ(tq::hdcd::wav_reader_missing_bytes(&odd.reader), 0u);
        tq::hdcd::wav_reader_close(&odd.reader);
    }
    {
        SCOPED_TRACE("a ds64 that claims 2^64 - 1 bytes");
        WavShape shape = stereo16();
        shape.rf64 = true;
        auto bytes = make_wav(shape, samples);
        // ds64 body at 20: RIFF size, then the data size.
        for (int i = 0; i < 8; ++i) {
            // Bytes 28 to 35, the data size, all become 0xFF.
            bytes[20 + 8 + i] = 0xFF;
        }
        Opened opened = open_bytes(dir, bytes);
        ASSERT_EQ(opened.ok, 1) << opened.message;
        EXPECT_EQ(opened.reader.data_size, UINT64_MAX);
        // The frame total is the claimed size divided by 4 bytes per frame.
        EXPECT_EQ(tq::hdcd::wav_reader_frame_total(&opened.reader), UINT64_MAX / 4);
        // Reading stops at the real end after the 64 samples, and the rest of the claim,
        // UINT64_MAX - 128, counts as missing.
        EXPECT_EQ(read_all(&opened.reader, 16384), samples);
        EXPECT_EQ(opened.reader.read_failed, 0);
        EXPECT_EQ(tq::hdcd::wav_reader_missing_bytes(&opened.reader), UINT64_MAX - 128u);
        tq::hdcd::wav_reader_close(&opened.reader);
    }
}

// A stream that hands out `good` bytes of a file's data and then fails
// as a disk with a bad sector would.
struct FailingSource {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    std::size_t good = 0;
};

// Copies at most `size` bytes, never past `good`, advancing position. Once position reaches good,
// every call sets EIO and returns -1, the failure convention of fopencookie read hooks.
ssize_t failing_read(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<FailingSource*>(cookie);
    if (source->position >= source->good) {
        errno = EIO;
        return -1;
    }
    std::size_t n = source->good - source->position;
    if (n > size) n = size;
    std::memcpy(buffer, source->bytes.data() + source->position, n);
    source->position += n;
    return static_cast<ssize_t>(n);
}

TEST(WavReader, ReportsAReadErrorApartFromAShortFile) {
    std::vector<std::int32_t> samples(2 * 5000, 7);
    tq::testing::TempDir dir;
    Opened opened = open_bytes(dir, make_wav(stereo16(), samples));
    ASSERT_EQ(opened.ok, 1);
    // Replace the file under the reader with one that fails after 1000 frames.
    std::fclose(opened.reader.file);
    FailingSource source;
    // The cookie stream serves data bytes only: 4 per frame for 5000 frames, of which the first
    // 4000, 1000 frames, are good.
    source.bytes.assign(4 * 5000, 0);
    source.good = 4 * 1000;
    cookie_io_functions_t io{};
    io.read = failing_read;
    opened.reader.file = fopencookie(&source, "rb", io);
    ASSERT_NE(opened.reader.file, nullptr);

    std::vector<std::int32_t> buffer(2 * 4096);
    // Returns the 1000 frames delivered before the error and sets read_failed, which the truncated
    // files above left at 0.
    EXPECT_EQ(tq::hdcd::wav_reader_read_frames(&opened.reader, buffer.data(), 4096), 1000);
    EXPECT_EQ(opened.reader.read_failed, 1);
    tq::hdcd::wav_reader_close(&opened.reader);
}

}  // namespace
