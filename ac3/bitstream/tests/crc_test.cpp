#include "ac3/bitstream/crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "ac3/bitstream/bitrate_table.h"
#include "testing/expect_throw.h"

namespace tq::ac3 {
namespace {

using tq::testing::expect_throw_message;

// The A/52 CRC written out from its definition, one bit at a time.
std::uint16_t reference_crc(const std::vector<std::uint8_t>& data, std::uint64_t start, std::uint64_t count,
                            std::uint16_t reg) {
    for (std::uint64_t n = start; n < start + count; ++n) {
        const unsigned bit = (data[n / 8] >> (7 - n % 8)) & 1;
        const unsigned top = reg >> 15;
        reg = static_cast<std::uint16_t>(reg << 1);
        if (bit != top) reg ^= 0x8005;
    }
    return reg;
}

TEST(Ac3Crc, HandComputedValues) {
    // One bit 1: the register shifts in a difference from its top bit, giving the generator.
    EXPECT_EQ(crc16_bits(std::vector<std::uint8_t>{0x80}, 0, 1, 0), 0x8005);
    // "10": 0x8005 shifted (top bit 1 drops out) is 0x000A, and 0 != 1 adds the generator.
    EXPECT_EQ(crc16_bits(std::vector<std::uint8_t>{0x80}, 0, 2, 0), 0x800F);
    // Eight zero bits from 0 stay 0; from 0x8000 the top bit is fed back each step.
    EXPECT_EQ(crc16_bits(std::vector<std::uint8_t>{0x00}, 0, 8, 0), 0x0000);
    EXPECT_EQ(crc16_bits(std::vector<std::uint8_t>{0x00}, 0, 1, 0x8000), 0x8005);
    // A region followed by its own CRC has CRC 0 (the property crc2 relies on).
    std::vector<std::uint8_t> msg = {0x0B, 0x77, 0x12, 0x34, 0x56};
    const std::uint16_t crc = crc16_bits(msg, 0, 40, 0);
    msg.push_back(static_cast<std::uint8_t>(crc >> 8));
    msg.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    EXPECT_EQ(crc16_bits(msg, 0, 56, 0), 0);
}

TEST(Ac3Crc, TableDrivenMatchesBitByBitOnRandomRanges) {
    std::mt19937 rng(5201);
    std::vector<std::uint8_t> data(600);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    for (int trial = 0; trial < 500; ++trial) {
        const std::uint64_t start = rng() % 2000;
        const std::uint64_t count = rng() % (data.size() * 8 - start);
        const std::uint16_t init = static_cast<std::uint16_t>(rng());
        ASSERT_EQ(crc16_bits(data, start, count, init), reference_crc(data, start, count, init))
            << "start " << start << " count " << count;
    }
}

// Random frames of every size: after the patch both CRC regions are zero,
// whatever the content, and a zero region keeps a zero field.
TEST(Ac3Crc, PatchZeroesBothRegionsForEveryFrameSize) {
    std::mt19937 rng(977);
    for (std::size_t row = 0; row < kAc3BitratesKbps.size(); ++row) {
        const Ac3BitrateInfo rate = bitrate_row(row);
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<std::uint8_t> frame(rate.frame_bytes);
            for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
            patch_frame_crcs(frame, rate.frame_words);
            const std::uint32_t end1 = crc1_region_end_bit(rate.frame_words);
            EXPECT_EQ(reference_crc(frame, 16, end1 - 16, 0), 0) << rate.kbps;
            EXPECT_EQ(reference_crc(frame, 16, 8 * frame.size() - 16, 0), 0) << rate.kbps;
        }
        std::vector<std::uint8_t> zeros(rate.frame_bytes, 0);
        patch_frame_crcs(zeros, rate.frame_words);
        EXPECT_EQ(zeros, std::vector<std::uint8_t>(rate.frame_bytes, 0)) << rate.kbps;
    }
    EXPECT_EQ(crc1_region_end_bit(896), 8960u);  // 448 kbit/s
}

TEST(Ac3Crc, CacheHoldsTwoEntriesPerFrameSize) {
    const std::size_t before = crc_patch_cache_size();
    const Ac3BitrateInfo rate = lookup_bitrate(448);
    std::vector<std::uint8_t> frame(rate.frame_bytes, 0x5A);
    patch_frame_crcs(frame, rate.frame_words);
    const std::size_t after_first = crc_patch_cache_size();
    EXPECT_LE(after_first - before, 2u);
    patch_frame_crcs(frame, rate.frame_words);
    EXPECT_EQ(crc_patch_cache_size(), after_first);
    // A key solved and cached gives the same columns as a fresh solve.
    const std::uint32_t region = 16u * rate.frame_words - 16;
    EXPECT_EQ(crc_patch_columns(region - 16, region), solve_crc_patch_matrix(region - 16, region));
}

TEST(Ac3Crc, PatchRangeErrors) {
    std::vector<std::uint8_t> frame(16, 0);
    const char* kRange = "CRC patch field/region out of range";
    expect_throw_message<std::runtime_error>([&] { patch_crc_field(frame, 7, 8, 64); }, kRange);     // before region
    expect_throw_message<std::runtime_error>([&] { patch_crc_field(frame, 60, 8, 64); }, kRange);    // past region end
    expect_throw_message<std::runtime_error>([&] { patch_crc_field(frame, 16, 16, 120); }, kRange);  // past buffer
    expect_throw_message<std::runtime_error>([&] { solve_crc_patch_matrix(50, 64); }, kRange);
    EXPECT_NO_THROW(patch_crc_field(frame, 112, 16, 112));  // field at the very end
    EXPECT_EQ(crc16_bits(frame, 16, 112, 0), 0);
}

}  // namespace
}  // namespace tq::ac3
