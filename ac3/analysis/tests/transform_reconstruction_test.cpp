// The encoder's forward transforms against A/52's inverse as a decoder runs
// it (the test synthesis: dense inverse sums, window, overlap-add): long
// blocks, switched blocks and every mix of the two must give the input back,
// and the encoder's own inverse transforms (which it uses to hear its trial
// codings) must decode as the standard's do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ac3/analysis/mdct.h"
#include "ac3/testing/ac3_synthesis.h"
#include "platform/cpu_features.h"
#include "testing/signals.h"

namespace tq::ac3 {
namespace {

struct Errors {
    double transform = 0.0;  // against the input times the window's power sum
    double total = 0.0;      // against the input
    double inverse = 0.0;    // the encoder's own inverse against the test synthesis
};

// Largest reconstruction errors over blocks 1..n-1 of a run of noise, each
// block transformed long or short by its flag, as the encoder does. The
// window is A/52's table to five decimals, so w[n]^2 + w[n + 256]^2 misses
// 1 by up to 1e-5: `total` carries that, `transform` shows what the
// transforms and their time-domain aliasing add (rounding only).
Errors worst_errors(const std::vector<int>& switched) {
    const std::size_t blocks = switched.size();
    const std::vector<double> x = tq::testing::white_noise(256 * (blocks + 1), 0.9, 77);
    test::Ac3Synthesis synthesis;
    const auto& w = ac3_window();
    Errors worst;
    std::array<double, 256> tail{};  // the encoder's inverse: the previous block's second half
    for (std::size_t b = 0; b < blocks; ++b) {
        // Block b reads samples 256(b - 1) .. 256(b + 1) - 1 (zeros before 0).
        std::array<double, 512> in{};
        for (int n = 0; n < 512; ++n) {
            const long at = static_cast<long>(256 * b) - 256 + n;
            in[n] = at < 0 ? 0.0 : x[static_cast<std::size_t>(at)];
        }
        const Coefficients256 c = switched[b] ? mdct_short_pair(in) : mdct_long(in);
        const std::array<double, 256> out = synthesis.block(c, switched[b] != 0);
        const std::array<double, 512> own = switched[b] ? imdct_short_pair(c) : imdct_long(c);
        for (int n = 0; n < 256; ++n) {
            worst.inverse = std::max(worst.inverse, std::fabs(own[n] + tail[n] - out[n]));
            tail[n] = own[256 + n];
        }
        if (b == 0) continue;  // overlaps the zeros before the signal
        for (int n = 0; n < 256; ++n) {
            const double input = x[256 * (b - 1) + n];
            const double power = w[n] * w[n] + w[256 + n] * w[256 + n];
            worst.transform = std::max(worst.transform, std::fabs(out[n] - input * power));
            worst.total = std::max(worst.total, std::fabs(out[n] - input));
        }
    }
    return worst;
}

TEST(Ac3TransformReconstruction, LongShortAndMixedSequencesGiveTheInputBack) {
    struct Case {
        const char* name;
        std::vector<int> flags;
    };
    const std::vector<Case> cases = {
        {"long", std::vector<int>(12, 0)},
        {"short", std::vector<int>(12, 1)},
        {"alternating", {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
        {"runs", {0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1}},
        {"single switch", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Errors e = worst_errors(c.flags);
        std::printf("%s: worst error %.3g (transforms %.3g, encoder's inverse %.3g)\n", c.name, e.total, e.transform,
                    e.inverse);
        // Measured: at most 4e-14 and 1.01e-05 in every case.
        EXPECT_LT(e.transform, 1e-12) << c.name;
        EXPECT_LT(e.total, 1.2e-5) << c.name;
        EXPECT_LT(e.inverse, 1e-12) << c.name;
    }
}

// The trial builds each coding's error signal block by block, each block's
// synthesis overlapped straight onto it: the sums must be those of adding
// the synthesised block, to the bit.
TEST(Ac3TransformReconstruction, SynthesisAddedInPlaceIsTheBlockAdded) {
    const std::vector<double> noise = tq::testing::white_noise(256 + 512, 0.5, 11);
    for (bool short_pair : {false, true}) {
        Coefficients256 c;
        for (std::size_t k = 0; k < 256; ++k) c[k] = noise[k] * (k % 7 == 3 ? 1e-6 : 1.0);
        // A difference synthesised overlapped onto a signal being built:
        // the first half added (or into zeros for a first block), the
        // second into zeros, in both builds, as the difference's own
        // synthesis. A channel of zeros synthesises -0 where the window
        // negates, which must come out +0 as from zeros added to.
        Coefficients256 other;
        for (std::size_t k = 0; k < 256; ++k) other[k] = k % 5 == 0 ? c[k] : 0.25 * noise[300 + k];
        const Coefficients256 zeros{};
        for (const auto& [coefficients, subtracted] :
             {std::pair{c, zeros}, std::pair{c, other}, std::pair{zeros, zeros}}) {
            Coefficients256 difference;
            for (std::size_t k = 0; k < 256; ++k) difference[k] = coefficients[k] - subtracted[k];
            const std::array<double, 512> own = short_pair ? imdct_short_pair(difference) : imdct_long(difference);
            for (const DctKernel kernel : {DctKernel::generic, DctKernel::avx2}) {
                if (kernel == DctKernel::avx2 && !tq::platform::cpu_has_avx2()) continue;
                for (const bool fresh_first : {false, true}) {
                    std::array<double, 512> out;
                    for (std::size_t n = 0; n < 512; ++n) out[n] = n < 256 ? noise[n] : std::nan("");
                    std::array<double, 512> given = out;  // the difference given, made once
                    overlap_imdct(coefficients, subtracted, short_pair, out, fresh_first, kernel);
                    overlap_imdct(difference, short_pair, given, fresh_first, kernel);
                    for (std::size_t n = 0; n < 512; ++n) {
                        const double want = n < 256 && !fresh_first ? noise[n] + own[n] : 0.0 + own[n];
                        ASSERT_EQ(std::signbit(out[n]), std::signbit(want)) << "sample " << n;
                        ASSERT_EQ(out[n], want) << (short_pair ? "short" : "long") << " sample " << n << " kernel "
                                                << int(kernel) << (fresh_first ? " first block" : "");
                        ASSERT_EQ(std::signbit(given[n]), std::signbit(want)) << "sample " << n;
                        ASSERT_EQ(given[n], want) << "difference given, sample " << n;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tq::ac3
