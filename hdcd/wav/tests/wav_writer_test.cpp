// The WAVE/RF64 writer: layout choice, header fields, sample packing and
// checked finalisation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hdcd/wav/wav_reader.h"
#include "hdcd/wav/wav_writer.h"
#include "testing/judges.h"
#include "testing/temp_dir.h"

namespace {

using tq::hdcd::WavWriter;

// A file created (or truncated) for the writer, which takes its own
// duplicate of the descriptor.
struct NewFile {
    // The temporary NewFile is destroyed at the end of the full expression that creates it, so its
    // descriptor is open only for the duration of each create call below.
    explicit NewFile(const std::string& path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)) {}
    ~NewFile() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// The top byte is widened to 32 bits before its 24-bit shift; the lower three bytes are promoted
// to int, where their shifts cannot overflow.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Joins two little-endian 32-bit halves; the half at at + 4 is the high word.
std::uint64_t u64_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return u32_at(b, at) | static_cast<std::uint64_t>(u32_at(b, at + 4)) << 32;
}

// Ten one-second blocks of 44100 stereo frames make 441000 frames, the same count announced at
// creation, far below the RF64 threshold.
TEST(WavWriter, WritesA16BitRiffFileWithItsSizes) {
    tq::testing::TempDir dir;
    const std::string path = dir.file("out.wav");
    WavWriter writer{};
    char err[256] = "";
    ASSERT_EQ(tq::hdcd::wav_writer_create16(&writer, NewFile(path).fd, 44100, 2, 441000, err, sizeof err), 1);
    EXPECT_EQ(writer.is_rf64, 0);
    std::vector<std::int16_t> block(2 * 44100);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // The product is computed in size_t and wraps on the cast to int16, so the values sweep
        // the whole range; index 0 gives -30000.
        block[i] = static_cast<std::int16_t>(i * 37 - 30000);
    }
    for (int second = 0; second < 10; ++second) {
        ASSERT_EQ(tq::hdcd::wav_writer_write16(&writer, block.data(), 44100), 44100);
    }
    ASSERT_EQ(tq::hdcd::wav_writer_finalize(&writer), 1);

    const auto bytes = tq::testing::read_file_bytes(path);
    // A 44-byte RIFF header plus 4 bytes a frame (2 channels x 2 bytes).
    ASSERT_EQ(bytes.size(), 44u + 441000u * 4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The data chunk's size field follows "data" at offset 36; the RIFF size at offset 4 is the
    // file size minus 8, which is data plus 36.
    EXPECT_EQ(u32_at(bytes, 40), 441000u * 4);
    EXPECT_EQ(u32_at(bytes, 4), 441000u * 4 + 36);
    EXPECT_EQ(u32_at(bytes, 24), 44100u);       // rate
    EXPECT_EQ(u32_at(bytes, 28), 44100u * 4);   // byte rate
    EXPECT_EQ(bytes[32], 4);                    // block align
    EXPECT_EQ(bytes[34], 16);                   // bits
    // The first data byte is the low byte of -30000 in two's complement.
    EXPECT_EQ(bytes[44], static_cast<std::uint8_t>(static_cast<std::uint16_t>(-30000)));

    // Read back through the reader.
    tq::hdcd::WavReader reader{};
    ASSERT_EQ(tq::hdcd::wav_reader_open(&reader, path.c_str(), err, sizeof err), 1) << err;
    std::vector<std::int32_t> first(2 * 3);
    // The reader widens 16-bit samples to int32, so they compare equal to the written values.
    ASSERT_EQ(tq::hdcd::wav_reader_read_frames(&reader, first.data(), 3), 3);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(first[i], block[i]);
    }
    tq::hdcd::wav_reader_close(&reader);
}

// 0xFFFFFFDC / 4 = 0x3FFFFFF7 stereo 16-bit frames, whose 0xFFFFFFDC bytes plus 36 reach
// 0x100000000, one past the 32-bit limit; one frame fewer gives 0xFFFFFFFC, which still fits RIFF.
TEST(WavWriter, ChoosesRf64FromTheAnnouncedSizeAndKeepsTheTop24Bits) {
    // 0xFFFFFFDC data bytes is the first size that needs RF64.
    constexpr std::uint64_t kRf64Frames16 = 0xFFFFFFDCull / 4;
    tq::testing::TempDir dir;
    char err[256] = "";
    {
        WavWriter writer{};
        ASSERT_EQ(tq::hdcd::wav_writer_create16(&writer, NewFile(dir.file("a.wav")).fd, 48000, 2, kRf64Frames16 - 1, err,
                                                sizeof err),
                  1);
        EXPECT_EQ(writer.is_rf64, 0);
        EXPECT_EQ(tq::hdcd::wav_writer_finalize(&writer), 1);
        // Finalised with no frames written, the file is the 44-byte header alone.
        EXPECT_EQ(tq::testing::file_size(dir.file("a.wav")), 44u);
    }
    const std::string path = dir.file("b.wav");
    WavWriter writer{};
    // At 6 bytes a 24-bit stereo frame, the same frame count is far beyond RIFF's limit.
    ASSERT_EQ(tq::hdcd::wav_writer_create24(&writer, NewFile(path).fd, 48000, 2, kRf64Frames16, err, sizeof err), 1);
    EXPECT_EQ(writer.is_rf64, 1);
    // write24 keeps bits 31..8: 0x7FFFFF00 becomes FF FF 7F, 0x80000000 becomes 00 00 80,
    // 0x123456FF loses its low FF to give 56 34 12, and -256 becomes FF FF FF.
    const std::vector<std::int32_t> samples = {0x7FFFFF00, static_cast<std::int32_t>(0x80000000), 0x123456FF, -256};
    ASSERT_EQ(tq::hdcd::wav_writer_write24(&writer, samples.data(), 2), 2);
    ASSERT_EQ(tq::hdcd::wav_writer_finalize(&writer), 1);

    const auto bytes = tq::testing::read_file_bytes(path);
    // 12 bytes of RF64/WAVE, 36 of ds64, 24 of fmt and 8 of data header make 80, followed by 2
    // frames x 2 samples x 3 bytes.
    ASSERT_EQ(bytes.size(), 80u + 12u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
    EXPECT_EQ(u32_at(bytes, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
    // The ds64 body starts at offset 20: RIFF size, then data size at 28, then sample count at 36;
    // offset 76 is the data chunk's 32-bit size, left as the placeholder.
    EXPECT_EQ(u64_at(bytes, 20), bytes.size() - 8);
    EXPECT_EQ(u64_at(bytes, 28), 12u);
    EXPECT_EQ(u64_at(bytes, 36), 2u);
    EXPECT_EQ(u32_at(bytes, 76), 0xFFFFFFFFu);
    const std::vector<std::uint8_t> data(bytes.begin() + 80, bytes.end());
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x56, 0x34, 0x12, 0xFF, 0xFF,
                                               0xFF}));

    tq::hdcd::WavReader reader{};
    ASSERT_EQ(tq::hdcd::wav_reader_open(&reader, path.c_str(), err, sizeof err), 1) << err;
    std::vector<std::int32_t> back(4);
    ASSERT_EQ(tq::hdcd::wav_reader_read_frames(&reader, back.data(), 2), 2);
    // The reader returns the stored top 24 bits sign-extended, so the dropped low bytes do not
    // come back.
    EXPECT_EQ(back, (std::vector<std::int32_t>{0x7FFFFF, -0x800000, 0x123456, -1}));
    tq::hdcd::wav_reader_close(&reader);

    // FFmpeg reads the RF64 file as its header states it: two frames.
    if (!tq::testing::have_tool("ffmpeg")) {
        std::fprintf(stderr, "RF64 output not checked by FFmpeg: ffmpeg is not installed\n");
        return;
    }
    std::vector<double> decoded;
    int channels = 0;
    int rate = 0;
    const auto judged = tq::testing::ffmpeg_decode_f64(path, &decoded, &channels, &rate);
    ASSERT_EQ(judged.exit_code, 0) << judged.err;
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(decoded.size(), 4u);
    // 8388608 is 2^23, which scales FFmpeg's normalised doubles back to 24-bit integers.
    EXPECT_EQ(decoded[2] * 8388608.0, 0x123456);
    EXPECT_EQ(decoded[3] * 8388608.0, -1.0);
}

TEST(WavWriter, FinalisationFailsWhenTheDataCannotBeStored) {
    tq::testing::TempDir dir;
    char err[256] = "";
    {
        SCOPED_TRACE("RIFF output that grew past 4 GiB");
        WavWriter writer{};
        ASSERT_EQ(tq::hdcd::wav_writer_create24(&writer, NewFile(dir.file("big.wav")).fd, 44100, 2, 0, err, sizeof err),
                  1);
        // 0x100000000 / 6 is 715827882; one more frame makes 4294967298 data bytes, over the RIFF
        // limit, which finalize refuses.
        writer.frames_written = 0x100000000ull / 6 + 1;  // as if that much had been written
        EXPECT_EQ(tq::hdcd::wav_writer_finalize(&writer), 0);
        EXPECT_EQ(writer.file, nullptr);
    }
    {
        SCOPED_TRACE("a full disk");
        WavWriter writer{};
        // Writes to /dev/full fail with ENOSPC; since output is buffered, the failure may only
        // appear at finalize's flush, so the write result is not checked.
        ASSERT_EQ(tq::hdcd::wav_writer_create16(&writer, NewFile("/dev/full").fd, 44100, 2, 10, err, sizeof err), 1);
        std::vector<std::int16_t> block(2 * 10, 1);
        tq::hdcd::wav_writer_write16(&writer, block.data(), 10);
        EXPECT_EQ(tq::hdcd::wav_writer_finalize(&writer), 0);
        EXPECT_EQ(writer.error_number, ENOSPC);
    }
    {
        SCOPED_TRACE("no open descriptor");
        WavWriter writer{};
        // An invalid descriptor fails when the stream is opened, and the message carries
        // strerror's text for errno.
        EXPECT_EQ(tq::hdcd::wav_writer_create16(&writer, -1, 44100, 2, 10, err, sizeof err), 0);
        EXPECT_STREQ(err, "Unable to create output file: Bad file descriptor.");
    }
    // Finalising a null writer succeeds as a no-op.
    EXPECT_EQ(tq::hdcd::wav_writer_finalize(nullptr), 1);
}

}  // namespace
