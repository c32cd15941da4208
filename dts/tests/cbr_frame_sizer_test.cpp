// Frame sizes that keep the exact nominal bit rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "dts/bitstream/cbr_frame_sizer.h"
#include "testing/expect_throw.h"

namespace {

using tq::dts::CbrFrameSizer;
using tq::testing::expect_throw_message;

// Each case pairs a sample rate and bit rate with the floor of bit_rate × 1024 / (8 × rate) as the
// base size; for example 1411200 × 1024 / 384000 = 3763.2 gives 3763, and 44100 with 1411200
// divides exactly to 4096.
TEST(CbrFrameSizer, EveryStreamKeepsItsExactByteCount) {
    const struct { std::int32_t rate, bit_rate; std::uint16_t base; } cases[] = {
        {48000, 768000, 2048},  {48000, 1024000, 2730}, {48000, 1152000, 3072}, {48000, 1411200, 3763},
        {44100, 768000, 2229},  {44100, 1024000, 2972}, {44100, 1152000, 3343}, {44100, 1411200, 4096},
    };
    for (const auto& c : cases) {
        CbrFrameSizer sizer(c.rate, c.bit_rate, 1024);
        EXPECT_EQ(sizer.base_frame_bytes(), c.base);
        std::uint64_t total = 0;
        for (std::uint64_t n = 1; n <= 3000; ++n) {
            const std::uint16_t bytes = sizer.next_frame_bytes();
            // Every frame is the base size or one byte more, so no frame may make up more than a
            // single byte of the fraction.
            ASSERT_TRUE(bytes == c.base || bytes == c.base + 1) << c.rate << " " << c.bit_rate;
            if (n == 1) {
                // A single frame's share is always less than base + 1 byte, so the first frame can
                // never carry the extra byte.
                EXPECT_EQ(bytes, c.base);
            }
            total += bytes;
            // The running total must equal the exact floor after every frame, so the stream never
            // drifts by even a byte; at 3763.2 a frame, five frames come to 18816 = 5 × 3763 + 1,
            // so the fifth frame is 3764.
            ASSERT_EQ(total, n * std::uint64_t(c.bit_rate) * 1024 / (8 * std::uint64_t(c.rate)))
                << c.rate << " " << c.bit_rate << " frame " << n;
        }
    }
}

// Fresh sizer for 1024-sample frames, returning the first n sizes in order.
std::vector<std::uint16_t> first_frames(std::int32_t rate, std::int32_t bit_rate, int n) {
    CbrFrameSizer sizer(rate, bit_rate, 1024);
    std::vector<std::uint16_t> out;
    for (int i = 0; i < n; ++i) out.push_back(sizer.next_frame_bytes());
    return out;
}

TEST(CbrFrameSizer, FractionalFramesFallWhereTheRemaindersAddUp) {
    // 0.2 of a byte a frame adds up to a whole byte on the fifth and tenth frames.
    EXPECT_EQ(first_frames(48000, 1411200, 10),
              (std::vector<std::uint16_t>{3763, 3763, 3763, 3763, 3764, 3763, 3763, 3763, 3763, 3764}));
    // Remainder 54400 of 352800: the 7th, 13th and 20th frames.
    const auto frames = first_frames(44100, 1024000, 20);
    // 7 × 54400 = 380800 is the first multiple to reach 352800, 13 × 54400 = 707200 passes 705600,
    // and 20 × 54400 = 1088000 passes 1058400.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(frames[i], (i + 1 == 7 || i + 1 == 13 || i + 1 == 20) ? 2973 : 2972) << i;
    // Both rates divide exactly (2048 and 4096), so no frame ever gets the extra byte.
    EXPECT_EQ(first_frames(48000, 768000, 4), (std::vector<std::uint16_t>{2048, 2048, 2048, 2048}));
    EXPECT_EQ(first_frames(44100, 1411200, 4), (std::vector<std::uint16_t>{4096, 4096, 4096, 4096}));
}

TEST(CbrFrameSizer, Errors) {
    const char* bad = "bad CBR frame sizer";
    // A frame length other than 1024, a rate of zero or below and a zero bit rate all share the
    // one message.
    expect_throw_message<std::invalid_argument>([&] { CbrFrameSizer(48000, 768000, 1000); }, bad);
    expect_throw_message<std::invalid_argument>([&] { CbrFrameSizer(0, 768000, 1024); }, bad);
    expect_throw_message<std::invalid_argument>([&] { CbrFrameSizer(-48000, 768000, 1024); }, bad);
    expect_throw_message<std::invalid_argument>([&] { CbrFrameSizer(48000, 0, 1024); }, bad);
    // 32000 × 1024 / 384000 is about 85 bytes, under the allowed range, while 96 and 768 below
    // pass.
    expect_throw_message<std::invalid_argument>([&] { CbrFrameSizer(48000, 32000, 1024); }, "frame bytes out of range");
    // A zero frame length passes the first check and fails on the resulting zero base instead.
    expect_throw_message<std::invalid_argument>([&] { CbrFrameSizer(48000, 768000, 0); }, "frame bytes out of range");
    // 8000 Hz, 1024 samples: base = bit rate x 1024 / 64000.
    expect_throw_message<std::invalid_argument>([&] { CbrFrameSizer(8000, 1024063, 1024); }, "frame bytes out of range");
    // 1024000 × 1024 / 64000 is exactly 16384, the largest base that passes.
    CbrFrameSizer largest(8000, 1024000, 1024);  // exactly 16384, no remainder
    for (int i = 0; i < 100; ++i) EXPECT_EQ(largest.next_frame_bytes(), 16384);
    CbrFrameSizer overflowing(8000, 1024001, 1024);  // 16384 + 1024/64000 a frame
    // The remainder grows by 1024 of 64000 a frame: 62 × 1024 = 63488 stays short, so frames 1 to
    // 62 are 16384.
    for (int i = 1; i < 63; ++i) ASSERT_EQ(overflowing.next_frame_bytes(), 16384) << i;
    // At the 63rd frame 64512 reaches a whole byte, which would make 16385, so the call throws
    // instead of returning it.
    expect_throw_message<std::runtime_error>([&] { overflowing.next_frame_bytes(); }, "fractional frame exceeds maximum");
    EXPECT_EQ(CbrFrameSizer(8000, 48000, 1024).base_frame_bytes(), 768);
    EXPECT_EQ(CbrFrameSizer(48000, 36000, 1024).base_frame_bytes(), 96);
}

}  // namespace
