// The onset signals must put their onsets where they say, or a pre-echo
// measured from them judges the wrong stretch: in every full-bandwidth
// channel the 64 samples after each onset are louder than the 128 before it
// (by 4 dB at least in the quietest surround, where the chord is as loud as
// in the fronts and the attack is panned down; an onset placed a few
// samples early or late puts the hit into both and fails); the surrounds'
// onsets follow their delay; the positions cover the block and the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "testing/onset_signals.h"

namespace tq::testing {
namespace {

double rms_db(const std::vector<double>& x, std::size_t begin, std::size_t end) {
    double e = 0.0;
    for (std::size_t n = begin; n < end; ++n) e += x[n] * x[n];
    return 10.0 * std::log10(e / static_cast<double>(end - begin) + 1e-30);
}

void expect_onsets_where_placed(const OnsetSignal& s, const std::string& name) {
    for (std::size_t ch = 0; ch < s.planar.size(); ++ch) {
        if (s.planar.size() == 6 && ch == kOnsetLfe) continue;
        for (std::size_t k = 0; k < s.onsets.size(); ++k) {
            const std::size_t at = s.onset(ch, k);
            const double before = rms_db(s.planar[ch], at - 128, at);
            const double after = rms_db(s.planar[ch], at, at + 64);
            EXPECT_GT(after, before + 3.0) << name << " channel " << ch << " onset " << k;
        }
    }
}

TEST(OnsetSignals, OnsetsCoverEveryPositionInTheBlockAndEveryBlockOfTheFrame) {
    const OnsetSignal s = place_onsets(2);
    std::set<std::size_t> positions, blocks;
    for (std::size_t at : s.onsets) {
        positions.insert(at % 256);
        blocks.insert(at / 256 % 6);
    }
    EXPECT_EQ(positions.size(), kOnsetCount);
    EXPECT_EQ(*positions.begin(), 0u);
    EXPECT_GT(*positions.rbegin(), 250u);
    EXPECT_EQ(blocks.size(), 6u);
}

TEST(OnsetSignals, EveryChannelRisesAtItsOnsets) {
    for (int channels : {2, 6}) {
        expect_onsets_where_placed(castanets_over_chord(channels), "castanets");
        expect_onsets_where_placed(clicks_over_bed(channels, -40.0), "clicks");
        expect_onsets_where_placed(drum_kit_over_pad(channels), "drums");
    }
    OnsetSignal late = drum_kit_over_pad(6);
    delay_surrounds(late, 480);
    EXPECT_EQ(late.onset(4, 3), late.onsets[3] + 480);
    EXPECT_EQ(late.onset(0, 3), late.onsets[3]);
    expect_onsets_where_placed(late, "drums, surrounds late");
}

}  // namespace
}  // namespace tq::testing
