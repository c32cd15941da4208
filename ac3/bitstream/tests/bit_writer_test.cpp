/*
 * Tests BitWriter in both writing and counting modes. The tests cover field validation, MSB-first
 * packing, and zero runs that cross internal word boundaries. They also check that a counting
 * writer tallies the same bits as a writing one while storing no bytes.
 */
#include "ac3/bitstream/bit_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "testing/expect_throw.h"

namespace tq::ac3 {
namespace {

using tq::testing::expect_throw_message;

TEST(Ac3BitWriter, WidthAndValueChecksInBothModes) {
    for (bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "counting" : "writing");
        BitWriter w(16, counting);
        expect_throw_message<std::runtime_error>([&] { w.write(2, 1); }, "BitWriter value does not fit field");
        // 1u << 31 needs 32 bits, so it overflows a 31-bit field.
        expect_throw_message<std::runtime_error>([&] { w.write(1u << 31, 31); },
                                                 "BitWriter value does not fit field");
        expect_throw_message<std::runtime_error>([&] { w.write(5, 33); }, "BitWriter width > 32");
        // A width above 32 is refused even when the value is 0.
        expect_throw_message<std::runtime_error>([&] { w.write(0, 33); }, "BitWriter width > 32");
        EXPECT_EQ(w.bit_count(), 0u);  // a refused field adds nothing
        w.write(0xFFFFFFFFu, 32);
        w.write(123, 0);  // width 0 writes nothing, whatever the value
        EXPECT_EQ(w.bit_count(), 32u);
    }
}

TEST(Ac3BitWriter, MsbFirstLayout) {
    BitWriter w(8, false);
    w.write(0x0B77, 16);
    w.write(1, 1);
    w.write(0, 2);
    w.write(0x15, 5);
    w.write(0xABC, 12);
    EXPECT_EQ(w.bit_count(), 36u);
    // Trace: 0x0B77 gives 0B 77. Bits 1, 00 and 10101 make 10010101, which is 0x95. Then 0xABC
    // gives AB, and its last nibble C is padded with four zero bits to C0. That is 36 bits in 5
    // bytes.
    const std::vector<std::uint8_t> expected = {0x0B, 0x77, 0x95, 0xAB, 0xC0};
    EXPECT_EQ(w.bytes(), expected);
}

TEST(Ac3BitWriter, WriteZerosCrossesWordBoundaries) {
    BitWriter w(16, false);
    w.write(1, 1);
    // 1 + 70 + 1 = 72 bits fill exactly 9 bytes, so the two set bits land at the very first and
    // very last bit positions.
    w.write_zeros(70);
    w.write(1, 1);
    EXPECT_EQ(w.bit_count(), 72u);
    ASSERT_EQ(w.bytes().size(), 9u);
    EXPECT_EQ(w.bytes()[0], 0x80);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(w.bytes()[i], 0) << i;
    EXPECT_EQ(w.bytes()[8], 0x01);
}

// The same random calls on a writing and a counting writer end at the same
// bit count, and the written bytes read back as the values written.
TEST(Ac3BitWriter, CountingModeMatchesWritingMode) {
    std::mt19937 rng(20261214);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fields;
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t width = rng() % 33;
        // Width 32 takes the raw word because 1u << 32 would be undefined, and width 0 forces the
        // value to 0.
        const std::uint32_t value = width == 32 ? rng() : (width == 0 ? 0 : rng() & ((1u << width) - 1));
        fields.emplace_back(value, width);
    }
    BitWriter writing(0, false), counting(0, true);
    for (const auto& [value, width] : fields) {
        writing.write(value, width);
        counting.write(value, width);
        // About one width in seven also emits a zero run of three times its width, which mixes
        // write_zeros into the call sequence.
        if (width % 7 == 3) {
            writing.write_zeros(width * 3);
            counting.write_zeros(width * 3);
        }
    }
    EXPECT_EQ(writing.bit_count(), counting.bit_count());
    EXPECT_TRUE(counting.bytes().empty());
    EXPECT_EQ(writing.bytes().size(), (writing.bit_count() + 7) / 8);

    std::uint64_t pos = 0;
    // Reads back MSB-first, bit by bit, straight from the written bytes.
    auto read = [&](std::uint32_t width) {
        std::uint64_t v = 0;
        for (std::uint32_t i = 0; i < width; ++i, ++pos) {
            v = (v << 1) | ((writing.bytes()[pos >> 3] >> (7 - (pos & 7))) & 1u);
        }
        return static_cast<std::uint32_t>(v);
    };
    for (const auto& [value, width] : fields) {
        ASSERT_EQ(read(width), value) << "width " << width << " at bit " << pos;
        if (width % 7 == 3) {
            for (std::uint32_t z = 0; z < width * 3; ++z) ASSERT_EQ(read(1), 0u) << "zero run at bit " << pos;
        }
    }
}

}  // namespace
}  // namespace tq::ac3
