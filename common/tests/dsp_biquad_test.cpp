// The shared biquad sections: after sound, digital silence brings every state
// to exactly 0 without passing through subnormal numbers, whether each sample
// flushes (run) or the caller settles every kSettleInterval samples (step),
// for the fastest- and slowest-decaying sections the encoders design; and
// either way the outputs are those of the plain recursion wherever they
// could reach a float.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/headroom_gain.h"
#include "testing/signals.h"

namespace {

using tq::dsp::Biquad;

bool subnormal(double v) { return v != 0.0 && std::fabs(v) < DBL_MIN; }

struct SectionCase {
    const char* name;
    Biquad section;
};

TEST(DspBiquad, SilenceAfterNoiseComesToRestWithoutSubnormals) {
    const std::vector<SectionCase> cases = {
        {"LR4 low-pass 120 Hz, 44.1 kHz",
         tq::dsp::design_lr4_lowpass(120.0, 44100.0).sections[0]},
        {"LR4 high-pass 40 Hz, 48 kHz", tq::dsp::design_lr4_highpass(40.0, 48000.0).sections[0]},
        {"Butterworth Q 2.56 at 120 Hz, 48 kHz",
         tq::dsp::design_section(tq::dsp::section_angle(120.0, 48000.0), 2.0 * 2.5629154477,
                                 tq::dsp::SectionKind::lowpass)},
    };
    tq::testing::TestRandom random(43);
    std::vector<double> input(48000 * 40, 0.0);  // 1 s of noise, then 39 s of zeros
    for (std::size_t n = 0; n < 48000; ++n) input[n] = 0.5 * random.next_uniform();
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Biquad flushed = c.section, settled = c.section, plain = c.section;
        unsigned since = 0;
        for (std::size_t n = 0; n < input.size(); ++n) {
            const double a = flushed.run(input[n]);
            const double b = settled.step(input[n]);
            const double reference = plain.step(input[n]);
            if (++since == tq::dsp::kSettleInterval) {
                since = 0;
                settled.settle();
            }
            ASSERT_FALSE(subnormal(flushed.z1) || subnormal(flushed.z2)) << n;
            ASSERT_FALSE(subnormal(settled.z1) || subnormal(settled.z2)) << n;
            ASSERT_EQ(static_cast<float>(a), static_cast<float>(reference)) << n;
            ASSERT_EQ(static_cast<float>(b), static_cast<float>(reference)) << n;
        }
        EXPECT_EQ(flushed.z1, 0.0);
        EXPECT_EQ(flushed.z2, 0.0);
        EXPECT_EQ(settled.z1, 0.0);
        EXPECT_EQ(settled.z2, 0.0);
        EXPECT_TRUE(subnormal(plain.z1) || subnormal(plain.z2)) << "the plain recursion no longer sinks";
    }
}

// The headroom gain: exactly 1 up to the ceiling, ceiling / peak past it.
TEST(DspHeadroomGain, BringsAPeakPastTheCeilingBackToIt) {
    EXPECT_EQ(tq::dsp::headroom_gain(0.0f), 1.0f);
    EXPECT_EQ(tq::dsp::headroom_gain(1.0f), 1.0f);
    EXPECT_EQ(tq::dsp::headroom_gain(2.0f), 0.5f);
    EXPECT_EQ(tq::dsp::headroom_gain(0.99f, 0.99f), 1.0f);
    EXPECT_EQ(tq::dsp::headroom_gain(1.98f, 0.99f), 0.99f / 1.98f);
}

}  // namespace
