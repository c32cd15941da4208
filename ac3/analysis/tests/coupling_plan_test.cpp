/*
 * Checks that CouplingPlan turns coupling on only for the listed bitrates from 128 to 256 kbps
 * when coupling is asked for, and that each enabled plan's bin range follows from its band
 * indices.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ac3/analysis/coupling_plan.h"

namespace tq::ac3 {
namespace {

TEST(Ac3CouplingPlan, BandsByBitrate) {
    struct Case {
        std::uint32_t kbps;
        bool coupling;
        bool enabled;
        std::uint32_t begin, end;
    };
    // At 96, 112 and 320 kbps, and with coupling off, a plan is expected disabled with both bins
    // zero.
    for (const Case& c : {Case{96, true, false, 0, 0}, Case{112, true, false, 0, 0}, Case{128, true, true, 85, 193},
                          Case{160, true, true, 85, 193}, Case{192, true, true, 97, 205},
                          Case{224, true, true, 97, 205}, Case{256, true, true, 109, 217},
                          Case{320, true, false, 0, 0}, Case{192, false, false, 0, 0}}) {
        const CouplingPlan plan(c.kbps, c.coupling);
        EXPECT_EQ(plan.enabled, c.enabled) << c.kbps;
        EXPECT_EQ(plan.begin_bin, c.begin) << c.kbps;
        EXPECT_EQ(plan.end_bin, c.end) << c.kbps;
        EXPECT_EQ(plan.sub_bands.size(), c.enabled ? 9u : 0u);
        if (c.enabled) {
            // For example, 128 kbps gives 85 = 37 + 12 × 4 (cplbegf 4) and 193 = 37 + 12 × (10 +
            // 3) (cplendf 10).
            EXPECT_EQ(plan.begin_bin, 37u + 12 * plan.cplbegf);
            EXPECT_EQ(plan.end_bin, 37u + 12 * (plan.cplendf + 3u));
            EXPECT_EQ(plan.sub_bands.back().second, c.end);
        }
    }
}

}  // namespace
}  // namespace tq::ac3
