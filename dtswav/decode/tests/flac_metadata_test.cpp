/*
 * Unit tests for the VORBIS_COMMENT block builder and for patching the total-samples field of
 * STREAMINFO, checked byte by byte without running the encoder. Expected block lengths are
 * computed from the vendor string, and the limit test fills a comment up to the 24-bit block
 * length.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "dtswav/decode/flac_output.h"
#include "dtswav/decode/vorbis_comment.h"
#include "testing/expect_throw.h"

namespace tq::dtswav {
namespace {

// The vendor string the block builder must write first.
const std::string kVendor = "TQ-DTS-WAV 1.0.1.0 - Quillmoor DTS-in-WAV / DTS-CD Converter";

std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(FlacVorbisComments, WithoutTagsOnlyTheEncoderEntry) {
    const std::vector<std::uint8_t> block = flac_vorbis_comment_block(TagSet{});
    // Vendor length field and vendor, entry count, one entry length field, then the 26-byte
    // encoder entry.
    const std::size_t body = 4 + kVendor.size() + 4 + 4 + 26;
    ASSERT_EQ(block.size(), 4 + body);
    EXPECT_EQ(block[0], 0x84);  // last block, VORBIS_COMMENT
    EXPECT_EQ((block[1] << 16) | (block[2] << 8) | block[3], static_cast<int>(body));
    EXPECT_EQ(le32_at(block, 4), kVendor.size());
    EXPECT_EQ(std::string(block.begin() + 8, block.begin() + 8 + kVendor.size()), kVendor);
    EXPECT_EQ(le32_at(block, 8 + kVendor.size()), 1u);
    EXPECT_EQ(le32_at(block, 12 + kVendor.size()), 26u);
    EXPECT_EQ(std::string(block.end() - 26, block.end()), "ENCODER=TQ-DTS-WAV 1.0.1.0");
}

TEST(FlacVorbisComments, AllTagsInOrderEmptyOnesLeftOut) {
    // Fields in TagSet order: title .. copyright; genre empty.
    const TagSet tags{"1", "2", "3", "4", "", "6", "7", "8", "9", "10", "11", "12", "13"};
    const std::vector<std::string> expected = {
        "TITLE=1",      "ARTIST=2",     "ALBUM=3",     "ALBUMARTIST=4", "DATE=6",
        "TRACKNUMBER=7", "TRACKTOTAL=8", "DISCNUMBER=9", "DISCTOTAL=10", "COMMENT=11",
        "COMPOSER=12",  "COPYRIGHT=13", "ENCODER=TQ-DTS-WAV 1.0.1.0"};
    EXPECT_EQ(build_vorbis_comments(tags), expected);
}

TEST(FlacVorbisComments, BodyOverTheBlockLimitIsRefused) {
    TagSet tags;
    // A comment of the full limit alone pushes the body past it once the fixed parts are added.
    tags.comment.assign(kFlacMaxBlockLength, 'x');
    testing::expect_throw_message<std::runtime_error>([&] { flac_vorbis_comment_block(tags); },
                                                      "FLAC metadata is too large");
    // The largest body that fits: exactly 0xFFFFFF bytes.
    const std::size_t fixed = 4 + kVendor.size() + 4 + 4 + std::strlen("COMMENT=") + 4 + 26;
    // fixed counts every byte but the comment value: vendor length field and vendor, entry count,
    // the COMMENT entry's length field and key, and the encoder entry's length field and 26 bytes.
    // Filling the rest brings the body to exactly kFlacMaxBlockLength.
    tags.comment.assign(kFlacMaxBlockLength - fixed, 'x');
    const std::vector<std::uint8_t> block = flac_vorbis_comment_block(tags);
    EXPECT_EQ(block.size(), 4u + kFlacMaxBlockLength);
    // The high byte of the 24-bit length shows the full size.
    EXPECT_EQ(block[1], 0xFF);
}

TEST(StreaminfoTotal, PatchesOnly36BitsAndRefusesLarger) {
    struct Case {
        std::uint64_t total;
        std::uint8_t byte13;  // before: 0xA5, high nibble is the bits-per-sample tail
        std::uint8_t b14, b15, b16, b17;
    };
    // 5120 = 0x1400 lands in bytes 16 and 17; for 0x912345678 the top nibble 9 joins the kept high
    // nibble A in byte 13, giving 0xA9.
    const Case cases[] = {
        {0, 0xA0, 0, 0, 0, 0},
        {5120, 0xA0, 0x00, 0x00, 0x14, 0x00},
        {0x912345678ull, 0xA9, 0x12, 0x34, 0x56, 0x78},
        {(std::uint64_t{1} << 36) - 1, 0xAF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        std::uint8_t info[kStreaminfoBytes];
        // Neighbours filled with 0x5A show that bytes 12 and 18 are never touched.
        std::memset(info, 0x5A, sizeof info);
        info[13] = 0xA5;
        patch_streaminfo_total(info, c.total);
        EXPECT_EQ(info[12], 0x5A);
        EXPECT_EQ(info[13], c.byte13) << c.total;
        EXPECT_EQ(info[14], c.b14);
        EXPECT_EQ(info[15], c.b15);
        EXPECT_EQ(info[16], c.b16);
        EXPECT_EQ(info[17], c.b17);
        EXPECT_EQ(info[18], 0x5A);
    }
    // 2^36 is the first value outside the field.
    std::uint8_t info[kStreaminfoBytes] = {};
    testing::expect_throw_message<std::runtime_error>(
        [&] { patch_streaminfo_total(info, std::uint64_t{1} << 36); },
        "FLAC total sample count exceeds the 36-bit STREAMINFO limit");
}

}  // namespace
}  // namespace tq::dtswav
