// The switch trial's window energies: the plain and the AVX2 builds, and the
// sums done one sample at a time, agree to the bit over sounds whose length
// leaves every remainder (hops past a row of four, windows past a row of
// four, samples past the last hop), shorter than a window, and longer than
// the hops held on the stack; the samples span zeros, signs, subnormals and
// levels 10^-300 to 10^3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ac3/encoder/window_energies.h"
#include "platform/cpu_features.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace tq::ac3 {
namespace {

// Each hop's squares summed in order, then each window's hops in order.
std::vector<double> one_at_a_time(const std::vector<double>& x, std::vector<double> windows) {
    std::vector<double> hops(x.size() / 16, 0.0);
    for (std::size_t h = 0; h < hops.size(); ++h) {
        double e = 0.0;
        for (std::size_t i = 0; i < 16; ++i) e += x[16 * h + i] * x[16 * h + i];
        hops[h] = e;
    }
    for (std::size_t w = 0; w < windows.size(); ++w) {
        double e = 0.0;
        for (std::size_t h = w; h < w + 16; ++h) e += hops[h];
        windows[w] += e;
    }
    return windows;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST(Ac3WindowEnergies, PlainAndAvx2BuildsSumAlike) {
    const bool avx2 = tq::platform::cpu_has_avx2();
    tq::testing::TestRandom random(11);
    std::size_t checked = 0;
    for (const std::size_t length : {0, 255, 256, 271, 272, 304, 320, 335, 1792, 1800, 2048, 2064, 2100, 4111}) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<double> x(length);
            for (std::size_t n = 0; n < length; ++n) {
                const double u = random.next_uniform();
                switch (kind) {
                    case 0: x[n] = u; break;
                    // Levels from 10^-300 (squares underflow to subnormals
                    // and zero) to 10^3, signed zeros among them.
                    case 1: x[n] = u * std::pow(10.0, -300.0 + 303.0 * random.next_uniform()); break;
                    case 2: x[n] = n % 7 == 0 ? (n % 2 == 0 ? 0.0 : -0.0) : u * 1e-160; break;
                    // Silence but for a burst: most sums exactly zero.
                    default: x[n] = n / 64 == 9 ? u : 0.0; break;
                }
            }
            // Windows that already hold energies (the channels before).
            std::vector<double> start(energy_windows(length));
            for (double& w : start) w = random.next_uniform() + 1.0;
            const std::vector<double> expected = one_at_a_time(x, start);
            std::vector<double> plain = start;
            add_window_energies(x, plain, DctKernel::generic);
            EXPECT_TRUE(same_bits(plain, expected)) << "plain, length " << length << " kind " << kind;
            if (avx2) {
                std::vector<double> wide = start;
                add_window_energies(x, wide, DctKernel::avx2);
                EXPECT_TRUE(same_bits(wide, expected)) << "AVX2, length " << length << " kind " << kind;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 56u);
    if (!avx2) GTEST_SKIP() << "no AVX2 on this CPU: the plain build alone was checked";
}

TEST(Ac3WindowEnergies, WindowCountMustMatchTheSound) {
    std::vector<double> x(1792, 0.5), windows(energy_windows(1792) - 1);
    EXPECT_EQ(energy_windows(1792), 97u);
    EXPECT_EQ(energy_windows(255), 0u);
    tq::testing::expect_throw_message<std::invalid_argument>([&] { add_window_energies(x, windows); },
                                                             "window energies: wrong window count");
}

}  // namespace
}  // namespace tq::ac3
