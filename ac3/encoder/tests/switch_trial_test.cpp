// Whether a frame's short blocks are coded to the top as well: only where
// the onset blocks hold content above the coded bandwidth within 15 dB of
// their whole content.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ac3/encoder/switch_trial.h"

namespace tq::ac3 {
namespace {

struct Onset {
    std::array<BlockAnalysis, 6> blocks;
    AnalysedSpectrum analysed;
    FramePlan plan;
};

// Two channels coded up to coefficient 157, block 2 switched (block 3 after
// it): each coefficient below 157 in blocks 2 and 3 at unit energy, each of
// the 96 above at `above_db` under the 157 below it taken together, so that
// the content above the end is `above_db` under the whole below it. Block 0,
// long and not after a switch, holds loud content above the end that does
// not count.
Onset onset(double above_db) {
    Onset o;
    o.plan.endmant = {157, 157};
    const double above = std::sqrt(157.0 * std::pow(10.0, above_db / 10.0) / 96.0);
    for (std::size_t b = 0; b < 6; ++b) {
        o.blocks[b].block_switch.assign(2, b == 2 ? 1 : 0);
        o.blocks[b].after_short_block = b == 3;
        o.analysed[b].assign(2, Coefficients256{});
        for (std::uint32_t ch = 0; ch < 2; ++ch) {
            for (std::uint32_t k = 0; k < 256; ++k) {
                const bool onset_block = b == 2 || b == 3;
                if (k < 157) o.analysed[b][ch][k] = onset_block ? 1.0 : 0.0;
                if (k >= 157 && k < 253) o.analysed[b][ch][k] = onset_block ? above : (b == 0 ? 10.0 : 0.0);
            }
        }
    }
    return o;
}

TEST(Ac3SwitchTrial, OnsetReachesPastTheEndFrom15DbUnderItsWholeContent) {
    // The content above the end against the whole (below and above it):
    // 14.7 dB under the content below is 14.84 dB under the whole, 15.3 dB
    // under it 15.43.
    for (const double above_db : {-14.7, -15.3}) {
        const Onset o = onset(above_db);
        EXPECT_EQ(onset_reaches_past_the_end(o.blocks, o.analysed, o.plan, 2), above_db > -15.0)
            << above_db << " dB above the end";
    }
    // Each channel's own end: channel 1 coded to the top has nothing above it.
    Onset o = onset(-14.7);
    o.plan.endmant = {157, 253};
    EXPECT_FALSE(onset_reaches_past_the_end(o.blocks, o.analysed, o.plan, 2));
    // A silent frame reaches nowhere.
    Onset silent = onset(-14.7);
    for (auto& block : silent.analysed) {
        for (auto& channel : block) channel.fill(0.0);
    }
    EXPECT_FALSE(onset_reaches_past_the_end(silent.blocks, silent.analysed, silent.plan, 2));
}

}  // namespace
}  // namespace tq::ac3
