/*
 * Checks the conversions from the decoder's sample formats to signed 24-bit values and the
 * interleaving built on them. The first three tests each cover one format: 32-bit samples are
 * rounded and clamped, 16-bit samples are scaled, and floats are clamped and truncated. The last
 * two tests cover frames. Planar frames of each accepted format are appended to a vector that
 * already holds a value, and any other format is refused with one message. Each table-driven check
 * prints its input when it fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dtswav/decode/pcm24_conversion.h"
#include "testing/expect_throw.h"

namespace tq::dtswav {
namespace {

// The cases pin the division by 256 with halves going away from zero. 128 is 0.5 and gives 1, 383
// is about 1.496 and gives 1, and 384 is 1.5 and gives 2. The negative side mirrors this: -128 and
// -129 give -1, and -384 gives -2. Int32 max would round to 8388608, which is one past the 24-bit
// range, so it is clamped to kPcm24Max. Min and min + 1 both land on kPcm24Min.
TEST(Pcm24Conversion, S32RoundsHalfAwayFromZeroAndClamps) {
    struct Case {
        std::int32_t in;
        std::int32_t out;
    };
    const Case cases[] = {
        {255, 1},    {127, 0},    {128, 1},     {-128, -1},   {-129, -1},  {-383, -1}, {-384, -2},
        {383, 1},    {384, 2},    {0, 0},       {256 * 1000, 1000},        {-256 * 1000, -1000},
        {std::numeric_limits<std::int32_t>::max(), kPcm24Max},
        {std::numeric_limits<std::int32_t>::min(), kPcm24Min},
        {std::numeric_limits<std::int32_t>::min() + 1, kPcm24Min},
    };
    for (const Case& c : cases) EXPECT_EQ(pcm24_from_s32(c.in), c.out) << "x = " << c.in;
}

// 16-bit values fill the top bits. 32767 * 256 = 8388352 stays 255 below kPcm24Max, and -32768 *
// 256 is exactly kPcm24Min.
TEST(Pcm24Conversion, S16ScalesBy256) {
    EXPECT_EQ(pcm24_from_s16(1), 256);
    EXPECT_EQ(pcm24_from_s16(-1), -256);
    EXPECT_EQ(pcm24_from_s16(32767), 8388352);
    EXPECT_EQ(pcm24_from_s16(-32768), kPcm24Min);
}

TEST(Pcm24Conversion, FloatClampsTruncatesTowardZeroAndMapsNanToZero) {
    struct Case {
        float in;
        std::int32_t out;
    };
    // lsb is one 24-bit step, 2^-23. The float is scaled by 8388608 and then truncated toward
    // zero, so 2.75 steps give 2 and -1.5 steps give -1. 1.0 scales to 8388608, which is out of
    // range and clamps to kPcm24Max.
    const float lsb = 1.0f / 8388608.0f;
    const Case cases[] = {
        {1.0f, kPcm24Max},
        {-1.0f, kPcm24Min},
        {1.5f, kPcm24Max},
        {-7.0f, kPcm24Min},
        {std::numeric_limits<float>::infinity(), kPcm24Max},
        {-std::numeric_limits<float>::infinity(), kPcm24Min},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {0.5f, 4194304},
        {-0.5f, -4194304},
        {0.5f * lsb, 0},
        {-0.5f * lsb, 0},     // toward zero, not down
        {-1.5f * lsb, -1},
        {2.75f * lsb, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(pcm24_from_float(c.in), c.out) << "x = " << c.in;
}

// Planes of two channels in, interleaved values out, for each decoder format.
TEST(Pcm24Conversion, InterleavesPlanarFramesInChannelOrder) {
    const std::int16_t s16_left[3] = {1, 2, 3}, s16_right[3] = {-1, -2, -3};
    const std::int32_t s32_left[3] = {255, 512, -129}, s32_right[3] = {0, -512, 127};
    const float flt_left[3] = {1.0f, 0.0f, -1.0f}, flt_right[3] = {0.5f, NAN, 2.0f};
    struct Case {
        AVSampleFormat format;
        const void* left;
        const void* right;
        std::vector<std::int32_t> expected;
    };
    // Expected values alternate left, right for each frame. For S32P, left 255 rounds to 1 and
    // -129 to -1, while right 127 rounds to 0. For FLTP, right NaN gives 0 and right 2.0 clamps to
    // kPcm24Max.
    const Case cases[] = {
        {AV_SAMPLE_FMT_S16P, s16_left, s16_right, {256, -256, 512, -512, 768, -768}},
        {AV_SAMPLE_FMT_S32P, s32_left, s32_right, {1, 0, 2, -2, -1, 0}},
        {AV_SAMPLE_FMT_FLTP, flt_left, flt_right, {kPcm24Max, 4194304, 0, 0, kPcm24Min, kPcm24Max}},
    };
    for (const Case& c : cases) {
        const std::uint8_t* planes[2] = {static_cast<const std::uint8_t*>(c.left),
                                         static_cast<const std::uint8_t*>(c.right)};
        std::vector<std::int32_t> out = {42};  // appended after what is there
        // Two planes with three frames each give six values in channel order.
        append_interleaved_pcm24(c.format, planes, 2, 3, out);
        std::vector<std::int32_t> expected = {42};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(out, expected) << av_get_sample_fmt_name(c.format);
    }
}

TEST(Pcm24Conversion, RefusesOtherSampleFormats) {
    const std::int32_t samples[2] = {0, 0};
    const std::uint8_t* planes[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
    // The packed S32 and FLT formats, and planar formats other than S16P, S32P and FLTP, all meet
    // the same error.
    for (const AVSampleFormat format : {AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_DBLP, AV_SAMPLE_FMT_U8P}) {
        std::vector<std::int32_t> out;
        testing::expect_throw_message<std::runtime_error>(
            [&] { append_interleaved_pcm24(format, planes, 1, 2, out); }, "unsupported decoder sample format");
    }
}

}  // namespace
}  // namespace tq::dtswav
