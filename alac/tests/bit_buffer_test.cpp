#include <gtest/gtest.h>

#include <algorithm>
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

// Runs of codes through the accumulator, started at every bit offset and
// mixed with plain writes, leave the bytes and the position plain writes
// leave: in the middle of a roomy buffer, and in one whose capacity ends
// inside the runs (bytes past it untouched, the position still counting).
TEST(AlacBitBuffer, AccumulatedCodesMatchPlainWrites) {
    for (std::size_t capacity : {std::size_t{600}, std::size_t{37}}) {
        std::vector<std::uint8_t> plain(640, 0x5C), gathered(640, 0xC5);
        AlacBitBuffer plain_writer(plain.data(), capacity);
        AlacBitBuffer writer(gathered.data(), capacity);
        std::uint64_t state = 99;
        auto next = [&state] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return state >> 20;
        };
        for (std::uint32_t run = 0; run < 40; ++run) {
            const std::uint32_t lead = run % 8;  // the run starts at bit offset `lead` of some byte
            bit_write(plain_writer, static_cast<std::uint32_t>(next()), lead + 8);
            bit_write(writer, static_cast<std::uint32_t>(state >> 20), lead + 8);
            AlacBitAccumulator accumulator = bit_accumulator_begin(writer);
            const std::uint32_t codes = static_cast<std::uint32_t>(next() % 12);
            for (std::uint32_t i = 0; i < codes; ++i) {
                const std::uint32_t bits = static_cast<std::uint32_t>(next() % 33);  // 0..32
                const std::uint32_t value = bits == 0 ? 0 : static_cast<std::uint32_t>(next()) >> (32 - bits);
                bit_write(plain_writer, value, bits);
                bit_accumulate(writer, accumulator, value, bits);
            }
            bit_accumulator_end(writer, accumulator);
            ASSERT_EQ(writer.position(), plain_writer.position()) << "run " << run;
        }
        bit_byte_align(plain_writer);
        bit_byte_align(writer);
        const std::size_t kept = std::min(capacity, plain_writer.bytes_used());
        EXPECT_EQ(std::vector<std::uint8_t>(gathered.begin(), gathered.begin() + kept),
                  std::vector<std::uint8_t>(plain.begin(), plain.begin() + kept));
        EXPECT_EQ(writer.overflowed(), capacity < plain_writer.bytes_used());
        for (std::size_t i = capacity; i < gathered.size(); ++i) ASSERT_EQ(gathered[i], 0xC5) << i;
    }
}

}  // namespace
}  // namespace tq
