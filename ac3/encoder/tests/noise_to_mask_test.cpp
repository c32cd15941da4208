// The noise-to-mask model's band energies: the windows' FFT against each bin
// summed on its own, sample by sample, as the model defines it, to rounding
// (a 1e-12 share of the window's energy), on stretches of every length the
// windows fall in.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "ac3/encoder/noise_to_mask.h"
#include "common/numeric/det_math.h"

namespace tq::ac3 {
namespace {

constexpr std::size_t kBins = k_mask_window / 2 + 1;
constexpr std::array<std::size_t, k_mask_bands + 1> kEdges = {0,  2,  3,  4,  5,  6,  8,  10, 12,  15, 18,
                                                              22, 27, 33, 40, 48, 58, 70, 85, 107, 129};

// Each bin on its own: the windowed samples times e^(-2 pi i k n / N),
// summed over n in order.
BandEnergies one_bin_at_a_time(const std::vector<double>& x) {
    const double n_len = static_cast<double>(k_mask_window);
    std::array<double, k_mask_window> w{}, c{}, s{};
    for (std::size_t m = 0; m < k_mask_window; ++m) {
        w[m] = dm::sin(dm::kPi * (static_cast<double>(m) + 0.5) / n_len);
        c[m] = dm::cos(2.0 * dm::kPi * static_cast<double>(m) / n_len);
        s[m] = dm::sin(2.0 * dm::kPi * static_cast<double>(m) / n_len);
    }
    const double scale = 2.0 / (n_len * static_cast<double>(k_mask_window / 2));
    BandEnergies out;
    for (std::size_t start = 0; start + k_mask_window <= x.size(); start += k_mask_hop) {
        std::array<double, k_mask_bands>& bands = out.emplace_back();
        bands.fill(0.0);
        std::size_t band = 0;
        for (std::size_t k = 0; k < kBins; ++k) {
            double re = 0.0, im = 0.0;
            for (std::size_t n = 0; n < k_mask_window; ++n) {
                const double y = x[start + n] * w[n];
                re += y * c[(k * n) % k_mask_window];
                im -= y * s[(k * n) % k_mask_window];
            }
            while (k >= kEdges[band + 1]) ++band;
            bands[band] += (re * re + im * im) * scale;
        }
    }
    return out;
}

// Whether two sets of energies have the same windows, each band within a
// 1e-12 share of the window's energy.
bool alike(const BandEnergies& a, const BandEnergies& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t w = 0; w < a.size(); ++w) {
        double total = 0.0;
        for (const double e : b[w]) total += e;
        for (std::size_t band = 0; band < k_mask_bands; ++band) {
            if (!(std::fabs(a[w][band] - b[w][band]) <= 1e-12 * total)) return false;
        }
    }
    return true;
}

TEST(Ac3NoiseToMask, BandEnergiesMatchEachBinSummedOnItsOwn) {
    // A frame's span with a click over noise and a tone, a span of silence
    // but one sample, one whole window only, two, three and fifteen windows,
    // and a stretch too short for any.
    std::vector<std::vector<double>> rows;
    std::vector<double> mix(1792);
    std::uint32_t seed = 12345;
    for (std::size_t n = 0; n < mix.size(); ++n) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.01;
        mix[n] = noise + 0.3 * std::sin(0.137 * static_cast<double>(n)) + (n >= 900 && n < 960 ? 0.8 : 0.0);
    }
    rows.push_back(mix);
    std::vector<double> one(1792, 0.0);
    one[1000] = -1.0;
    rows.push_back(one);
    rows.emplace_back(mix.begin(), mix.begin() + 256);
    for (const std::size_t size : {384, 512, 255}) rows.emplace_back(mix.begin(), mix.begin() + size);
    std::vector<double> longer = mix;
    longer.insert(longer.end(), mix.begin(), mix.begin() + 256);
    rows.push_back(longer);
    for (const std::vector<double>& x : rows) {
        EXPECT_TRUE(alike(band_energies(x), one_bin_at_a_time(x))) << x.size();
    }
}

}  // namespace
}  // namespace tq::ac3
