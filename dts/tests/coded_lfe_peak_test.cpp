// The coded LFE's peak: taken through the pre-equaliser at the samples the
// encoder codes, whatever the blocks the LFE comes in, up to the coded
// samples that reach past its last sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "dts/multichannel/coded_lfe_peak.h"
#include "dts/multichannel/lfe_equaliser.h"

namespace {

using tq::dts::CodedLfePeak;
using tq::dts::kLfeEqualiserTaps;

double measure(const std::vector<float>& lfe, std::size_t block) {
    CodedLfePeak meter;
    for (std::size_t i = 0; i < lfe.size(); i += block) meter.add(lfe.data() + i, std::min(block, lfe.size() - i));
    return meter.finish();
}

// A unit impulse at sample `at` of `length`: on the coded grid (sample 32,
// then every 64th: the encoder's coded samples are centred 224 samples
// back) it is the centre of a coded sample and peaks at the centre tap; off
// the grid, or 16 samples off it, no coded sample takes it. The last sample
// of the stream counts like the others.
struct ImpulseCase {
    std::size_t at;
    std::size_t length;
    double peak;
};

TEST(CodedLfePeak, TakesTheEqualisedLfeAtTheCodedSamples) {
    const double centre = kLfeEqualiserTaps[0];
    for (const ImpulseCase& c : {ImpulseCase{32, 4096, centre}, ImpulseCase{0, 4096, 0.0},
                                 ImpulseCase{48, 4096, 0.0}, ImpulseCase{1056, 4096, centre},
                                 ImpulseCase{4096 - 16, 4096, 0.0}, ImpulseCase{4096 - 32, 4096 - 31, centre}}) {
        std::vector<float> lfe(c.length, 0.0f);
        lfe[c.at] = 1.0f;
        for (const std::size_t block : {std::size_t{1024}, std::size_t{1}, std::size_t{100}, c.length}) {
            EXPECT_EQ(measure(lfe, block), c.peak) << "impulse at " << c.at << ", blocks of " << block;
        }
    }
}

// A steady tone: the coded peak is the tone's level times the equaliser's
// gain at its frequency (+4.3 dB at 100 Hz at 48 kHz), sampled every 64.
TEST(CodedLfePeak, ToneRisesByTheEqualisersLift) {
    std::vector<float> lfe(48000);
    for (std::size_t i = 0; i < lfe.size(); ++i) {
        lfe[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(i) / 48000.0));
    }
    const double peak = measure(lfe, 1024);
    EXPECT_GT(20.0 * std::log10(peak / 0.5), 3.8);
    EXPECT_LT(20.0 * std::log10(peak / 0.5), 4.5);
}

}  // namespace
