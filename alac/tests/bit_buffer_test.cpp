#include <gtest/gtest.h>

#include <vector>

#include "alac/core/bit_buffer.h"
#include "alac/tests/alac_bit_reader.h"

namespace tq {
namespace {

TEST(AlacBitBuffer, ThreeBitsAtIndexSixSpanTwoBytes) {
    std::vector<std::uint8_t> buffer(16, 0);
    AlacBitBuffer writer(buffer.data(), buffer.size());
    bit_write(writer, 0x2D, 6);  // 101101
    bit_write(writer, 5, 3);     // 101: two bits into byte 0, one into byte 1
    EXPECT_EQ(writer.position(), 9u);
    EXPECT_EQ(writer.byte, 1u);
    EXPECT_EQ(writer.bit_index, 1u);
    EXPECT_EQ(buffer[0], 0xB6);  // 101101 10
    EXPECT_EQ(buffer[1] & 0x80, 0x80);
}

TEST(AlacBitBuffer, WritesLowBitsMsbFirstAndAligns) {
    std::vector<std::uint8_t> buffer(16, 0xFF);
    AlacBitBuffer writer(buffer.data(), buffer.size());
    bit_write(writer, 0xFFFFFFF0u, 3);  // only the low bits count: 000
    bit_write(writer, 0, 0);            // nothing
    bit_write(writer, 0x89ABCDEFu, 32);
    bit_byte_align(writer);
    EXPECT_EQ(writer.position(), 40u);
    bit_byte_align(writer);  // already aligned
    EXPECT_EQ(writer.position(), 40u);
    const std::vector<std::uint8_t> expected{0x11, 0x35, 0x79, 0xBD, 0xE0};
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 5), expected);
}

// Random code lengths through the fast and the byte-wise paths give the
// stream a plain bit-by-bit reader reads back.
TEST(AlacBitBuffer, RandomCodesReadBack) {
    std::vector<std::uint8_t> buffer(4096, 0xA5);
    AlacBitBuffer writer(buffer.data(), buffer.size());
    std::vector<std::pair<std::uint32_t, unsigned>> codes;
    std::uint64_t state = 12345;
    while (writer.position() + 40 < buffer.size() * 8) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const unsigned bits = static_cast<unsigned>(state >> 59) + 1;  // 1..32
        const std::uint32_t value = static_cast<std::uint32_t>(state >> 13);
        bit_write(writer, value, bits);
        codes.emplace_back(bits == 32 ? value : value & ((1u << bits) - 1), bits);
    }
    bit_byte_align(writer);
    testing::AlacBitReader reader(buffer.data(), writer.bytes_used());
    for (const auto& [value, bits] : codes) ASSERT_EQ(reader.read(bits), value);
    EXPECT_FALSE(reader.overrun());
}

// Bits beyond the capacity are dropped without touching memory, the position
// keeps counting, and rewinding below the end makes the buffer whole again.
TEST(AlacBitBuffer, BoundedAtCapacity) {
    std::vector<std::uint8_t> storage(32, 0xEE);
    const std::size_t capacity = 10;
    AlacBitBuffer writer(storage.data(), capacity);
    for (int i = 0; i < 6; ++i) bit_write(writer, 0x12345678u, 32);
    EXPECT_EQ(writer.position(), 192u);
    EXPECT_TRUE(writer.overflowed());
    for (std::size_t i = capacity; i < storage.size(); ++i) EXPECT_EQ(storage[i], 0xEE) << i;

    writer.set_position(4);
    bit_write(writer, 0xABCDEF, 24);
    bit_byte_align(writer);
    EXPECT_FALSE(writer.overflowed());
    EXPECT_EQ(writer.bytes_used(), 4u);
    EXPECT_EQ(storage[0], 0x1A);  // kept high nibble of the first write, then the new bits
    EXPECT_EQ(storage[1], 0xBC);
    EXPECT_EQ(storage[2], 0xDE);
    EXPECT_EQ(storage[3], 0xF0);

    // Filling exactly to the capacity is not an overflow.
    AlacBitBuffer exact(storage.data(), capacity);
    for (int i = 0; i < 10; ++i) bit_write(exact, 0x5A, 8);
    EXPECT_FALSE(exact.overflowed());
    bit_write(exact, 1, 1);
    EXPECT_TRUE(exact.overflowed());
}

}  // namespace
}  // namespace tq
