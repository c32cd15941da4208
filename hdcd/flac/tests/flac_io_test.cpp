// The FLAC reader and writer against the system's libFLAC: round trips of
// samples and metadata blocks, the reader's refusals, and streams that change
// their layout midway.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "hdcd/flac/flac_api.h"
#include "hdcd/flac/flac_reader.h"
#include "hdcd/flac/flac_writer.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using namespace tq::hdcd;
using tq::testing::TempDir;

// A file created (or truncated) for the writer, open while it writes.
struct NewFile {
    // The descriptor is -1 when open fails, and the destructor closes only a valid one. The writer
    // checks the file's size on this same descriptor during finish, so the file must stay open
    // until then.
    explicit NewFile(const std::string& path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)) {}
    ~NewFile() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

std::vector<int32_t> ramp_samples(int frames, int channels, int bits, int seed) {
    std::vector<int32_t> out;
    // Sample values stay in [-half, half): both operands of % are non-negative, so the remainder
    // lies in [0, 2*half).
    const int64_t half = int64_t{1} << (bits - 1);
    for (int n = 0; n < frames; ++n) {
        for (int c = 0; c < channels; ++c) {
            // For 16 bits, half is 32768 and half >> 12 is 8. With seed 3 on channel 0, frame 0
            // gives 3711 - 32768 = -29057 and frame 1 gives 776 + 3711 - 32768 = -28281; each
            // channel climbs at its own step and wraps around.
            const int64_t v = (int64_t{n} * (97 + 31 * c) * (half >> 12) + seed * 1237) % (2 * half) - half;
            out.push_back(static_cast<int32_t>(v));
        }
    }
    return out;
}

// A FLAC file made by the flac tool from a generated WAVE file.
void write_flac_fixture(const TempDir& dir, const std::string& name, int channels, int bits,
                        const std::vector<int32_t>& samples, const std::vector<std::string>& extra = {}) {
    tq::testing::WavShape shape;
    shape.sample_rate = 44100;
    shape.channels = static_cast<uint16_t>(channels);
    shape.bits_per_sample = static_cast<uint16_t>(bits);
    const std::string wav = dir.file(name + ".wav");
    tq::testing::write_file_bytes(wav, tq::testing::make_wav(shape, samples));
    const auto result = tq::testing::encode_flac_with_tool(wav, dir.file(name), extra);
    ASSERT_EQ(result.exit_code, 0) << result.err;
}

// Reads in chunks of 1000 frames and stops at the first short chunk, which covers the end, a
// failure, and a final empty read when the length is a multiple of 1000.
std::vector<int32_t> read_all(FlacReader* reader) {
    std::vector<int32_t> all;
    std::vector<int32_t> block(2 * 1000);
    for (;;) {
        const int got = flac_reader_read_frames(reader, block.data(), 1000);
        all.insert(all.end(), block.begin(), block.begin() + 2 * got);
        if (got < 1000) return all;
    }
}

// The comment entry is not NUL-terminated, so its length bounds the string.
std::string comment_text(const FLAC__StreamMetadata* block, uint32_t i) {
    const auto& entry = block->data.vorbis_comment.comments[i];
    return std::string(reinterpret_cast<const char*>(entry.entry), entry.length);
}

class FlacIo : public ::testing::Test {
protected:
    // The fixtures and checks run the external flac and metaflac tools, so the test needs them
    // along with a loadable libFLAC.
    void SetUp() override {
        TQ_REQUIRE_TOOL("flac");
        TQ_REQUIRE_TOOL("metaflac");
        ASSERT_EQ(flac_library_load(), 1) << flac_library_error();
    }
    TempDir dir;
    char err[256] = {0};
};

TEST_F(FlacIo, WriterAndReaderRoundTripSamplesAndComments) {
    for (const uint32_t bits : {16u, 24u}) {
        SCOPED_TRACE(bits);
        // More than one FLAC frame and a ragged last frame.
        const std::vector<int32_t> samples = ramp_samples(10000, 2, static_cast<int>(bits), 3);
        const char* names[] = {"TITLE", "ARTIST", "ENCODER"};
        const char* values[] = {"Song", "", "Test 1"};
        FLAC__StreamMetadata* comment = flac_make_vorbis_comment(names, values, 3, err, sizeof err);
        ASSERT_NE(comment, nullptr) << err;
        ASSERT_EQ(comment->data.vorbis_comment.num_comments, 2u);  // the empty value is left out

        const std::string path = dir.file("rt.flac");
        FlacWriter writer;
        const NewFile file(path);
        ASSERT_EQ(flac_writer_create(&writer, file.fd, 44100, bits, 2, 10000, &comment, 1, err, sizeof err),
                  1)
            << err;
        ASSERT_EQ(flac_writer_write(&writer, samples.data(), 6000), 6000);
        // The offset is in samples: 12000 int32 values are the first 6000 stereo frames, so this
        // write continues where the first one ended.
        ASSERT_EQ(flac_writer_write(&writer, samples.data() + 12000, 4000), 4000);
        ASSERT_EQ(flac_writer_finish(&writer), 1);
        // The comment block is freed only after finish, since the writer uses the caller's blocks
        // until then.
        flac_metadata_free(comment);

        // The flac tool's test mode decodes the file independently, checking the MD5 signature the
        // writer stored.
        const auto test = tq::testing::run_process({"flac", "-t", "-s", path});
        EXPECT_EQ(test.exit_code, 0) << test.err;

        FlacReader reader;
        ASSERT_EQ(flac_reader_open(&reader, path.c_str(), err, sizeof err), 1) << err;
        EXPECT_EQ(reader.sample_rate, 44100u);
        EXPECT_EQ(reader.bits_per_sample, bits);
        EXPECT_EQ(reader.total_samples, 10000u);
        ASSERT_EQ(reader.block_count, 1u);
        ASSERT_EQ(reader.blocks[0]->type, FLAC__METADATA_TYPE_VORBIS_COMMENT);
        ASSERT_EQ(reader.blocks[0]->data.vorbis_comment.num_comments, 2u);
        EXPECT_EQ(comment_text(reader.blocks[0], 0), "TITLE=Song");
        EXPECT_EQ(comment_text(reader.blocks[0], 1), "ENCODER=Test 1");
        // Exact equality shows that both writes arrived in order and that the final, shorter frame
        // was kept.
        EXPECT_EQ(read_all(&reader), samples);
        EXPECT_EQ(reader.failed, 0);
        EXPECT_EQ(reader.at_end, 1);
        flac_reader_close(&reader);
    }
}

TEST_F(FlacIo, ReaderKeepsCommentAndPicturesInStreamOrder) {
    write_flac_fixture(dir, "art.flac", 2, 16, ramp_samples(3000, 2, 16, 1));
    tq::testing::write_file_bytes(dir.file("a.png"), {0x89, 'P', 'N', 'G', 1, 2, 3});
    tq::testing::write_file_bytes(dir.file("b.png"), {0x89, 'P', 'N', 'G', 4, 5, 6, 7});
    // The tag lands in a VORBIS_COMMENT block, and the two pictures differ in data length (7 and 8
    // bytes), so their lengths show the order in which the reader kept them.
    const auto tag = tq::testing::run_process(
        {"metaflac", "--set-tag=ALBUM=X", "--import-picture-from=3|image/png|front|1x1x24|" + dir.file("a.png"),
         "--import-picture-from=4|image/png|back|1x1x24|" + dir.file("b.png"), dir.file("art.flac")});
    ASSERT_EQ(tag.exit_code, 0) << tag.err;

    FlacReader reader;
    ASSERT_EQ(flac_reader_open(&reader, dir.file("art.flac").c_str(), err, sizeof err), 1) << err;
    ASSERT_EQ(reader.block_count, 3u);
    EXPECT_EQ(reader.blocks[0]->type, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    EXPECT_EQ(reader.blocks[1]->type, FLAC__METADATA_TYPE_PICTURE);
    EXPECT_EQ(reader.blocks[1]->data.picture.data_length, 7u);
    EXPECT_EQ(reader.blocks[2]->type, FLAC__METADATA_TYPE_PICTURE);
    EXPECT_EQ(reader.blocks[2]->data.picture.data_length, 8u);
    flac_reader_close(&reader);
    // Close zeroes the record, so the array pointer is null afterwards.
    EXPECT_EQ(reader.blocks, nullptr);
}

TEST_F(FlacIo, ReaderRefusals) {
    write_flac_fixture(dir, "mono.flac", 1, 16, ramp_samples(2000, 1, 16, 2));
    write_flac_fixture(dir, "deep.flac", 2, 32, ramp_samples(2000, 2, 32, 2));
    tq::testing::write_file_bytes(dir.file("junk.flac"), std::vector<uint8_t>(100, 0x41));
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {"mono.flac", "TQ-HDCD requires stereo FLAC input."},
        {"deep.flac", "Supported FLAC depths are 16, 20 and 24 bit."},
        {"junk.flac", "Unable to read FLAC STREAMINFO."},
        {"missing.flac", "Unable to initialize FLAC decoder (status 4)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FlacReader reader;
        // Filling the record with a nonzero pattern shows that the open itself nulls the decoder
        // and blocks on every refusal, rather than relying on a zeroed record.
        std::memset(&reader, 0x5A, sizeof reader);
        EXPECT_EQ(flac_reader_open(&reader, dir.file(c.file).c_str(), err, sizeof err), 0);
        EXPECT_EQ(std::string(err), c.message);
        EXPECT_EQ(reader.decoder, nullptr);
        EXPECT_EQ(reader.blocks, nullptr);
    }
}

// A 16-bit stereo stream whose later frames are those of another file: the
// reader hands out the good frames and then stops with `failed`.
TEST_F(FlacIo, FrameThatChangesLayoutFailsTheStream) {
    const std::vector<int32_t> head = ramp_samples(8192, 2, 16, 4);
    // With a blocksize of 4096, each 8192-frame file holds two full frames, so the splice adds
    // whole frames after head's two.
    write_flac_fixture(dir, "head.flac", 2, 16, head, {"--blocksize=4096"});
    write_flac_fixture(dir, "mono.flac", 1, 16, ramp_samples(8192, 1, 16, 5), {"--blocksize=4096"});
    write_flac_fixture(dir, "deep.flac", 2, 24, ramp_samples(8192, 2, 24, 5), {"--blocksize=4096"});
    for (const std::string tail : {"mono.flac", "deep.flac"}) {
        SCOPED_TRACE(tail);
        std::vector<uint8_t> bytes = tq::testing::read_file_bytes(dir.file("head.flac"));
        const std::vector<uint8_t> other = tq::testing::read_file_bytes(dir.file(tail));
        // Only the audio frames of the other file are appended; head's STREAMINFO still declares
        // 16-bit stereo, so the reader's frame check meets the appended frames.
        bytes.insert(bytes.end(), other.begin() + static_cast<long>(tq::testing::flac_audio_offset(other)),
                     other.end());
        tq::testing::write_file_bytes(dir.file("spliced.flac"), bytes);

        FlacReader reader;
        ASSERT_EQ(flac_reader_open(&reader, dir.file("spliced.flac").c_str(), err, sizeof err), 1) << err;
        const std::vector<int32_t> got = read_all(&reader);
        EXPECT_EQ(reader.failed, 1);
        // The reader may stop before or after head's frames, but whatever it hands out must be a
        // prefix of head.
        ASSERT_LE(got.size(), head.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), head.begin()));
        flac_reader_close(&reader);
    }
}

TEST_F(FlacIo, DamagedFrameFailsTheStream) {
    write_flac_fixture(dir, "good.flac", 2, 16, ramp_samples(20000, 2, 16, 6));
    std::vector<uint8_t> bytes = tq::testing::read_file_bytes(dir.file("good.flac"));
    const size_t audio = tq::testing::flac_audio_offset(bytes);
    // Inverts 60 bytes starting 200 bytes into the audio, stopping early if the file is shorter.
    for (size_t i = audio + 200; i < audio + 260 && i < bytes.size(); ++i) bytes[i] ^= 0xFF;
    tq::testing::write_file_bytes(dir.file("bad.flac"), bytes);

    FlacReader reader;
    ASSERT_EQ(flac_reader_open(&reader, dir.file("bad.flac").c_str(), err, sizeof err), 1) << err;
    read_all(&reader);
    EXPECT_EQ(reader.failed, 1);
    flac_reader_close(&reader);
}

TEST_F(FlacIo, WriterReportsAFullDevice) {
    FlacWriter writer;
    // Every write to this device fails for lack of space, yet opening it works, so creation
    // succeeds.
    const NewFile full("/dev/full");
    ASSERT_EQ(flac_writer_create(&writer, full.fd, 44100, 16, 2, 0, nullptr, 0, err, sizeof err), 1) << err;
    const std::vector<int32_t> samples = ramp_samples(50000, 2, 16, 7);
    // The result is ignored because libFLAC may buffer, so the failure may surface only when
    // finishing.
    flac_writer_write(&writer, samples.data(), 50000);
    EXPECT_EQ(flac_writer_finish(&writer), 0);
    // The size check passes for a device, so a result of 0 here comes from a failed write or
    // finish, whose errno note_failure keeps.
    EXPECT_EQ(writer.error_number, ENOSPC);
}

}  // namespace
