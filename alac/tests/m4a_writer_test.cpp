// The M4A writer on its own: refusals before the file is touched, checked
// writes, and the moov tables for packet lists the encoder would give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "alac/m4a/m4a_moov.h"
#include "alac/m4a/m4a_writer.h"
#include "mp4_walk.h"
#include "testing/temp_dir.h"

namespace {

using alac_test::be16;
using alac_test::be32;
using alac_test::find_box;
using tq::testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Gives the 16-bit stereo format the writer tests use, at 44100 Hz unless a rate is passed; the
// moov tests pass 96000 to reach the sample-entry rate limit.
tq::AudioFormat stereo16(std::uint32_t rate = 44100) {
    tq::AudioFormat f;
    f.sample_rate = rate;
    f.bits_per_sample = 16;
    f.channels = 2;
    return f;
}

// A cookie whose only role here is its length: the writer accepts these 24 bytes, while the
// PacketsCookieAndFailures test shows 23 bytes are refused.
const Bytes kCookie(24, 0);

// Each case must fail in open with its exact message and leave the disk as it was. The existing
// file keeps its three bytes and no new output file appears, so every check runs before the output
// is created.
TEST(M4aWriter, RefusesBeforeTouchingThePath) {
    TempDir dir;
    const std::string existing = dir.file("old.m4a");
    tq::testing::write_file_bytes(existing, {1, 2, 3});
    const std::string gif = dir.file("cover.gif");
    tq::testing::write_file_bytes(gif, {1});
    const std::string empty_jpg = dir.file("cover.jpg");
    tq::testing::write_file_bytes(empty_jpg, {});

    struct Case {
        std::string output;
        std::string artwork;
        const char* message;
    };
    // The cases show the order of the checks. An existing output, including a directory, is
    // refused before the artwork is looked at. The artwork type comes from the extension, and
    // upper-case ".PNG" passes. A type that passes is then opened, and only after that is its size
    // checked, so an empty JPEG fails last.
    const Case cases[] = {
        {existing, "", "output file already exists (use --overwrite)"},
        {dir.path(), "", "output file already exists (use --overwrite)"},
        {dir.file("a.m4a"), gif, "artwork must be JPEG or PNG"},
        {dir.file("b.m4a"), dir.file("missing.PNG"), "could not open artwork file"},
        {dir.file("c.m4a"), empty_jpg, "artwork file is empty or too large"},
    };
    for (const Case& c : cases) {
        tq::M4aWriter writer;
        tq::TagSet tags;
        tags.artwork = c.artwork;
        std::string error;
        // The false argument refuses to overwrite, which is what makes the first two cases fail.
        EXPECT_FALSE(writer.open(c.output, stereo16(), tags, false, error)) << c.output;
        EXPECT_EQ(error, c.message);
    }
    // The byte check proves the existing output was neither truncated nor rewritten by the refused
    // open.
    EXPECT_EQ(tq::testing::read_file_bytes(existing), (Bytes{1, 2, 3}));
    EXPECT_FALSE(tq::testing::file_exists(dir.file("a.m4a")));
    EXPECT_FALSE(tq::testing::file_exists(dir.file("b.m4a")));
    EXPECT_FALSE(tq::testing::file_exists(dir.file("c.m4a")));
}

// The artwork type is chosen from the mixed-case extension alone. The bytes read from the file are
// kept unchanged, even though they do not match that type.
TEST(M4aWriter, ArtworkTypeFollowsTheExtension) {
    TempDir dir;
    const std::string cover = dir.file("Cover.JPEG");
    tq::testing::write_file_bytes(cover, {0x89, 'P', 'N', 'G'});  // the bytes are not inspected
    tq::M4aWriter writer;
    tq::TagSet tags;
    tags.artwork = cover;
    std::string error;
    ASSERT_TRUE(writer.open(dir.file("out.m4a"), stereo16(), tags, false, error)) << error;
    EXPECT_EQ(writer.artwork_type(), tq::kArtworkTypeJpeg);
    EXPECT_EQ(writer.artwork(), (Bytes{0x89, 'P', 'N', 'G'}));
}

// A packet with zero bytes, null data or zero frames is refused. A call to finalize with a bad
// cookie fails without ending the file, so a later call with a good cookie still succeeds. Once
// the file is finalized, a repeated finalize reports success, and any further packet is refused.
TEST(M4aWriter, PacketsCookieAndFailures) {
    TempDir dir;
    const std::string path = dir.file("out.m4a");
    tq::M4aWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, stereo16(), {}, false, error)) << error;
    const Bytes packet(100, 0xAB);
    EXPECT_FALSE(writer.write_packet({packet.data(), 0, 4096}, error));
    EXPECT_EQ(error, "invalid ALAC packet for M4A output");
    EXPECT_FALSE(writer.write_packet({nullptr, 100, 4096}, error));
    EXPECT_FALSE(writer.write_packet({packet.data(), 100, 0}, error));
    ASSERT_TRUE(writer.write_packet({packet.data(), 100, 4096}, error)) << error;
    EXPECT_FALSE(writer.finalize(Bytes(23, 0), error));
    EXPECT_EQ(error, "ALAC magic cookie is invalid");
    ASSERT_TRUE(writer.finalize(kCookie, error)) << error;
    EXPECT_TRUE(writer.finalize(kCookie, error));  // once only
    EXPECT_FALSE(writer.write_packet({packet.data(), 100, 4096}, error));
    EXPECT_EQ(error, "invalid ALAC packet for M4A output");

    // The file holds 28 leading bytes, then the mdat box, then moov. The mdat size at offset 28 is
    // 8 header bytes plus the 100-byte packet. The payload starts at 36, and moov begins at 28 +
    // 108 = 136.
    const Bytes file = tq::testing::read_file_bytes(path);
    EXPECT_EQ(be32(file, 28), 108u);  // mdat: 8 + one packet
    EXPECT_EQ(file[36], 0xAB);
    EXPECT_EQ(find_box(file, "moov").offset, 136u);
}

// The cookie is validated before the writer checks that a file is open, so an empty cookie reports
// the cookie error first.
TEST(M4aWriter, FinalizingWithoutOpening) {
    // An input that never delivered PCM: the packetiser gives no cookie.
    tq::M4aWriter writer;
    std::string error;
    EXPECT_FALSE(writer.finalize({}, error));
    EXPECT_EQ(error, "ALAC magic cookie is invalid");
    EXPECT_FALSE(writer.finalize(kCookie, error));
    EXPECT_EQ(error, "failed while finalizing M4A metadata: no output was opened");
}

// The output path is a symlink to /dev/full, and open passes true to overwrite because that path
// already exists. The packet write succeeds because it is only buffered, so the failure appears at
// finalize, carrying the system's text for running out of space.
TEST(M4aWriter, AFullDeviceIsAFailure) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    TempDir dir;
    const std::string path = dir.file("full.m4a");
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    tq::M4aWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, stereo16(), {}, true, error)) << error;
    const Bytes packet(64, 1);
    ASSERT_TRUE(writer.write_packet({packet.data(), 64, 4096}, error));  // still buffered
    EXPECT_FALSE(writer.finalize(kCookie, error));
    EXPECT_EQ(error, "failed while finalizing M4A metadata: No space left on device");
}

// 10000 frames at 44100 Hz last 226.76 ms and give 227, so the result is not truncated. A rate of
// 0 gives 0 instead of dividing by zero. 2^42 frames at 8000 Hz overflow 32 bits and saturate.
// Rates up to 65535 are shifted into 16.16 fixed point as they are; the larger rates here give the
// values that halving until the rate fits 16 bits would give (176400 → 88200 → 44100).
TEST(M4aMoov, DurationsAndSampleEntryRate) {
    EXPECT_EQ(tq::duration_ms(44100, 10000), 227u);
    EXPECT_EQ(tq::duration_ms(0, 10000), 0u);
    EXPECT_EQ(tq::duration_ms(8000, 1ull << 42), 0xFFFFFFFFu);
    EXPECT_EQ(tq::sample_entry_rate_16_16(44100), 44100u << 16);
    EXPECT_EQ(tq::sample_entry_rate_16_16(65535), 65535u << 16);
    EXPECT_EQ(tq::sample_entry_rate_16_16(96000), 48000u << 16);
    EXPECT_EQ(tq::sample_entry_rate_16_16(192000), 48000u << 16);
    EXPECT_EQ(tq::sample_entry_rate_16_16(176400), 44100u << 16);
}

// Five packets, four of 4096 frames and a short final one of 7, are given at 96000 Hz. The track
// timescale keeps the full 96000, while the sample entry carries the reduced 48000.
TEST(M4aMoov, TablesFollowThePackets) {
    const std::vector<std::uint32_t> sizes = {10, 11, 12, 13, 14};
    const std::vector<std::uint32_t> frames = {4096, 4096, 4096, 4096, 7};
    tq::MoovInputs in;
    in.format = stereo16(96000);
    in.packet_sizes = sizes;
    in.packet_frames = frames;
    in.data_offset = 36;
    in.magic_cookie = kCookie;
    const Bytes moov = tq::build_moov(in);
    EXPECT_EQ(be32(moov, 0), moov.size());

    const auto mdhd = find_box(moov, "moov/trak/mdia/mdhd");
    EXPECT_EQ(mdhd.size, 32u);
    EXPECT_EQ(be32(moov, mdhd.offset + 20), 96000u);         // timescale
    // The duration counts frames at that timescale: 4 × 4096 + 7 = 16391.
    EXPECT_EQ(be32(moov, mdhd.offset + 24), 4 * 4096u + 7);  // duration in frames
    EXPECT_EQ(be16(moov, mdhd.offset + 28), 0x55C4);

    const auto entry = find_box(moov, "moov/trak/mdia/minf/stbl/stsd/alac");
    EXPECT_EQ(entry.size, 72u);
    EXPECT_EQ(be32(moov, entry.offset + 32), 48000u << 16);

    // Equal frame counts are merged into runs, so stts holds 2 entries, (4, 4096) and (1, 7), and
    // its size is 16 + 2 × 8 = 32.
    const auto stts = find_box(moov, "moov/trak/mdia/minf/stbl/stts");
    EXPECT_EQ(stts.size, 32u);
    EXPECT_EQ(be32(moov, stts.offset + 12), 2u);
    EXPECT_EQ(be32(moov, stts.offset + 16), 4u);
    EXPECT_EQ(be32(moov, stts.offset + 20), 4096u);
    EXPECT_EQ(be32(moov, stts.offset + 24), 1u);
    EXPECT_EQ(be32(moov, stts.offset + 28), 7u);

    // stsz lists each of the 5 packet sizes in order, starting at offset 20.
    const auto stsz = find_box(moov, "moov/trak/mdia/minf/stbl/stsz");
    EXPECT_EQ(be32(moov, stsz.offset + 16), 5u);
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(be32(moov, stsz.offset + 20 + 4 * i), sizes[i]);
    const auto stsc = find_box(moov, "moov/trak/mdia/minf/stbl/stsc");
    // All five packets are placed in a single chunk.
    EXPECT_EQ(be32(moov, stsc.offset + 20), 5u);  // samples per chunk
    // With no tags given, no udta box is written, so find_box reports size 0.
    EXPECT_EQ(find_box(moov, "moov/udta").size, 0u);
}

// With no packets, stsc and stco are still written as 16-byte boxes whose entry count is 0, rather
// than as a chunk with no samples.
TEST(M4aMoov, NoPacketsMeansEmptyChunkTables) {
    tq::MoovInputs in;
    in.format = stereo16();
    in.magic_cookie = kCookie;
    in.data_offset = 36;
    const Bytes moov = tq::build_moov(in);
    const auto stsc = find_box(moov, "moov/trak/mdia/minf/stbl/stsc");
    const auto stco = find_box(moov, "moov/trak/mdia/minf/stbl/stco");
    EXPECT_EQ(stsc.size, 16u);
    EXPECT_EQ(be32(moov, stsc.offset + 12), 0u);
    EXPECT_EQ(stco.size, 16u);
    EXPECT_EQ(be32(moov, stco.offset + 12), 0u);
}

}  // namespace
