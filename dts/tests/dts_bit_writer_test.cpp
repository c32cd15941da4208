// The MSB-first bit writer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "dts/bitstream/dts_bit_writer.h"
#include "testing/dts_core_reader.h"
#include "testing/expect_throw.h"

namespace {

using tq::dts::DtsBitWriter;
using tq::testing::expect_throw_message;

TEST(DtsBitWriter, PacksMostSignificantBitFirst) {
    DtsBitWriter w;
    w.put(1, 1);
    EXPECT_EQ(w.bytes, (std::vector<std::uint8_t>{0x80}));
    w.put(0x5, 3);  // 1 101
    w.put(0x3FF, 10);
    EXPECT_EQ(w.bit_count, 14u);
    // Worked: the bits 1, 101 and 1111111111 make 1101 1111 1111 11. Padded with zero bits, that
    // gives 0xDF, 0xFC; the second byte exists as soon as a field reaches it.
    EXPECT_EQ(w.bytes, (std::vector<std::uint8_t>{0xDF, 0xFC}));
    // Aligning from 14 bits pads to 16; the second call, already on a byte boundary, adds nothing.
    w.align_to_byte();
    EXPECT_EQ(w.bit_count, 16u);
    w.align_to_byte();
    EXPECT_EQ(w.bit_count, 16u);
    w.put(0x7FFE8001u, 32);
    // A zero-width put of 0 is accepted and adds no bits, as the unchanged byte list shows.
    w.put(0, 0);
    EXPECT_EQ(w.bytes, (std::vector<std::uint8_t>{0xDF, 0xFC, 0x7F, 0xFE, 0x80, 0x01}));
}

TEST(DtsBitWriter, EveryWidthRoundTripsAtEveryAlignment) {
    for (std::uint32_t offset = 0; offset < 8; ++offset) {
        for (std::uint32_t width = 1; width <= 32; ++width) {
            // The value is the fixed pattern masked to width bits; width 32 is handled on its own
            // because 1u << 32 is undefined.
            const std::uint32_t value = width == 32 ? 0xA5C3F00Fu : (0xA5C3F00Fu & ((1u << width) - 1));
            DtsBitWriter w;
            // Leading zero bits move the field to each of the eight start positions within a byte.
            w.put(0, offset);
            w.put(value, width);
            ASSERT_EQ(w.bit_count, offset + width);
            ASSERT_EQ(w.bytes.size(), (offset + width + 7) / 8);
            tq::testing::MsbBitReader r(w.bytes);
            EXPECT_EQ(r.read(offset), 0u);
            EXPECT_EQ(r.read(width), value) << offset << " " << width;
            while (r.position() < r.size_bits()) EXPECT_EQ(r.read(1), 0u);  // unwritten bits are 0
        }
    }
}

TEST(DtsBitWriter, ValueWiderThanItsFieldFailsLoudly) {
    DtsBitWriter w;
    expect_throw_message<std::invalid_argument>([&] { w.put(2, 1); }, "value does not fit bit width");
    // The range check also applies at width 0: only 0 fits, so 1 is refused.
    expect_throw_message<std::invalid_argument>([&] { w.put(1, 0); }, "value does not fit bit width");
    expect_throw_message<std::invalid_argument>([&] { w.put(0x10000, 16); }, "value does not fit bit width");
    expect_throw_message<std::invalid_argument>([&] { w.put(0, 33); }, "bit width > 32");
    // The refused puts left bit_count at 0, so a failing put writes nothing.
    EXPECT_EQ(w.bit_count, 0u);
    w.put(0xFFFFFFFFu, 32);
    EXPECT_EQ(w.bytes, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(DtsBitWriter, CountingWriterCountsAndChecksTheSame) {
    DtsBitWriter counter;
    // counting_only keeps bit_count, alignment and the range checks, but stores no bytes.
    counter.counting_only = true;
    counter.put(5, 3);
    counter.put(0xFFFF, 16);
    counter.align_to_byte();
    EXPECT_EQ(counter.bit_count, 24u);
    EXPECT_TRUE(counter.bytes.empty());
    expect_throw_message<std::invalid_argument>([&] { counter.put(8, 3); }, "value does not fit bit width");
}

}  // namespace
