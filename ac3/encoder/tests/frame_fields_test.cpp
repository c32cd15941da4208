// The encoder's frames read back by the independent reader: for every block
// and channel, what a decoder reads (block switch, exponent strategy,
// exponents, rematrix flags, baps from its own run of the standard's
// allocation, mantissas) against what the encoder planned for that frame.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/coupling/stereo_coupling.h"
#include "ac3/encoder/frame_encoder.h"
#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/packing/frame_allocation.h"
#include "ac3/planning/frame_plan.h"
#include "ac3/testing/ac3_frame_reader.h"
#include "testing/music_signal.h"

namespace tq::ac3::testing {
namespace {

// The size of one quantiser step of a mantissa with this bap.
double mantissa_step(std::uint8_t bap) {
    static const int levels[6] = {0, 3, 5, 7, 11, 15};
    if (bap <= 5) return 2.0 / levels[bap];
    const int bits = bap <= 13 ? bap - 1 : (bap == 14 ? 14 : 16);
    return std::ldexp(1.0, 1 - bits);
}

void expect_frame_as_planned(const PcmAudio& audio, std::uint64_t frame, std::uint32_t kbps, const char* name) {
    const std::uint32_t channels = audio.channels;
    const std::uint32_t fbw = channels == 6 ? 5 : channels;
    const bool lfe_on = channels == 6;
    const std::vector<std::uint8_t> bytes = encode_frame(audio, frame, kbps, -31, channels, true, true, true, true, true);
    const test::Ac3FrameRead read = test::read_ac3_frame(bytes);
    ASSERT_EQ(read.frame_bytes, bytes.size()) << name;
    ASSERT_EQ(read.nfchans, fbw) << name;
    EXPECT_TRUE(read.padding_is_zero) << name;

    // The encoder's own plan of the same frame (the chain encode_frame runs).
    std::array<BlockAnalysis, 6> blocks;
    for (std::uint32_t b = 0; b < 6; ++b) blocks[b] = analyse_block(audio, 6 * frame + b, true, true);
    CouplingPlan stereo;
    if (channels == 2) stereo = plan_stereo_coupling(blocks, kbps, true, true);
    FramePlan plan = plan_bandwidth(blocks, kbps, fbw, lfe_on, stereo);
    plan_frame_exponents(blocks, plan, fbw, lfe_on, true, kbps);
    const FrameAllocation allocation(blocks, plan, fbw, lfe_on);

    int switched = 0;
    for (std::uint32_t b = 0; b < 6; ++b) {
        const test::Ac3BlockRead& rb = read.blocks[b];
        const std::vector<std::vector<std::uint8_t>> baps = allocation.block_baps(b, read.blocks[0].csnroffst);
        if (channels == 2) {
            EXPECT_EQ(rb.rematflg, blocks[b].rematrix_flags) << name << " block " << b;
        }
        for (std::uint32_t ch = 0; ch < fbw; ++ch) {
            const test::Ac3ChannelRead& c = rb.channels[ch];
            const std::string where = std::string(name) + " block " + std::to_string(b) + " channel " + std::to_string(ch);
            EXPECT_EQ(c.blksw, blocks[b].block_switch[ch]) << where;
            switched += c.blksw;
            EXPECT_EQ(c.expstr, plan.exponent_strategies[b][ch]) << where;
            EXPECT_EQ(c.exponents, blocks[b].exponent_sets[ch].exponents) << where;
            const std::size_t index = ch + (plan.coupling.enabled && ch > 0 ? 1 : 0);
            const std::vector<std::uint8_t> planned(baps[index].begin(), baps[index].begin() + c.end);
            EXPECT_EQ(c.bap, planned) << where;
            // Every mantissa within one quantiser step of the coefficient.
            for (std::uint32_t k = 0; k < c.end && k < c.bap.size(); ++k) {
                if (c.bap[k] == 0) continue;
                const double scale = std::ldexp(1.0, -c.exponents[k]);
                const double decoded = c.mantissas[k] * scale;
                ASSERT_LE(std::fabs(decoded - blocks[b].coefficients[ch][k]), mantissa_step(c.bap[k]) * scale)
                    << where << " coefficient " << k;
            }
        }
    }
    EXPECT_GT(switched, 0) << name << ": the frame should hold a switched block";
}

// Frames with switched blocks: the stereo frame where L's first burst begins
// (R's tone switched with it), and a 5.1 frame at a snare hit.
TEST(Ac3FrameFields, WhatADecoderReadsIsWhatTheEncoderPlanned) {
    std::vector<std::vector<double>> stereo(2, std::vector<double>(16000, 0.0));
    const std::vector<double> noise = lowpassed_noise(16000, 0.6, 15000.0, 5);
    for (std::size_t n = 0; n < 16000; ++n) {
        stereo[0][n] = 0.05 * std::sin(0.0576 * double(n)) + (n >= 10000 ? noise[n] * std::exp(-double(n - 10000) / 2000.0) : 0.0);
        stereo[1][n] = 0.05 * std::sin(0.0864 * double(n));
    }
    expect_frame_as_planned(make_audio(stereo, kLayoutStereo), 6, 448, "stereo");
    const std::vector<std::vector<double>> music = tq::testing::music_channels(48000.0, 6, 96768);
    expect_frame_as_planned(make_audio(music, kLayout51), 62, 448, "5.1");
}

}  // namespace
}  // namespace tq::ac3::testing
