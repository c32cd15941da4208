#include "ac3/encoder/noise_to_mask.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ac3/encoder/temporal_masking.h"
#include "common/numeric/det_math.h"
#include "common/platform/cpu_features.h"

namespace tq::ac3 {
namespace {

constexpr std::size_t k_bins = k_mask_window / 2 + 1;
// The transform sums its bins eight at a time; its tables run on to a whole
// number of such groups (the bins past the last are made and dropped).
constexpr std::size_t k_bin_group = 8;
constexpr std::size_t k_table_bins = (k_bins + k_bin_group - 1) / k_bin_group * k_bin_group;
// First bin (of the window's 129) of each band, and one past the last band.
constexpr std::array<std::size_t, k_mask_bands + 1> k_band_edges = {0,  2,  3,  4,  5,  6,  8,  10, 12,  15, 18,
                                                                    22, 27, 33, 40, 48, 58, 70, 85, 107, 129};

// The model, in dB.
// A band's own sound hides error this far below it: noise hides noise a
// few dB down, a tone only some 20 dB down; music and speech are mostly
// some of both.
constexpr double k_mask_offset_db = 18.0;
// A band masks the bands above it with this loss per band, the bands below
// with the larger one (masking spreads mainly upwards in frequency).
constexpr double k_upward_spread_db_per_band = 10.0;
constexpr double k_downward_spread_db_per_band = 25.0;
// A sound masks what comes just before it for a few milliseconds
// (pre-masking) and what follows it for tens (post-masking): the mask
// falls this fast away from it, per millisecond.
constexpr double k_pre_masking_db_per_ms = 10.0;
constexpr double k_post_masking_db_per_ms = 1.0;
// Error under the threshold of hearing in quiet is not heard whatever the
// signal. The threshold (dB SPL, by frequency) is placed for the loudest
// listening: a full-scale sine playing at this level...
constexpr double k_full_scale_sine_spl_db = 96.0;
// ...and never lower than this under full scale, which keeps the ratio
// over digital silence finite.
constexpr double k_lowest_threshold_db = -100.0;

constexpr double k_hop_ms = 1000.0 * static_cast<double>(k_mask_hop) / 48000.0;

double power_ratio(double db) { return dm::pow(10.0, db / 10.0); }

// The threshold of hearing in quiet at f kHz, dB SPL (Terhardt's fit): it
// rises steeply above 12 kHz, and above 20 kHz nothing is heard.
double threshold_in_quiet_spl_db(double f) {
    if (f >= 20.0) return 300.0;
    return 3.64 * dm::pow(f, -0.8) - 6.5 * dm::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 1e-3 * f * f * f * f;
}

// The model's gains as energy ratios, and the transform's tables: a sine
// window and, per sample n and bin k, e^(-2 pi i k n / N), made once.
struct Model {
    double offset = power_ratio(-k_mask_offset_db);
    double pre_masking_step = power_ratio(-k_pre_masking_db_per_ms * k_hop_ms);
    double post_masking_step = power_ratio(-k_post_masking_db_per_ms * k_hop_ms);
    // Per band: the threshold in quiet at the band's most sensitive bin.
    std::array<double, k_mask_bands> inaudible{};
    // spread[from][to]: how much of a masker in band `from` reaches `to`.
    std::array<std::array<double, k_mask_bands>, k_mask_bands> spread{};
    std::array<double, k_mask_window> window{};
    std::vector<std::array<double, k_table_bins>> cosine = std::vector<std::array<double, k_table_bins>>(k_mask_window);
    std::vector<std::array<double, k_table_bins>> sine = std::vector<std::array<double, k_table_bins>>(k_mask_window);
    Model() {
        const double up = power_ratio(-k_upward_spread_db_per_band);
        const double down = power_ratio(-k_downward_spread_db_per_band);
        for (std::size_t from = 0; from < k_mask_bands; ++from) {
            for (std::size_t to = 0; to < k_mask_bands; ++to) {
                double g = 1.0;
                for (std::size_t b = from; b < to; ++b) g *= up;
                for (std::size_t b = to; b < from; ++b) g *= down;
                spread[from][to] = g;
            }
        }
        for (std::size_t b = 0; b < k_mask_bands; ++b) {
            double lowest = 1e300;
            for (std::size_t k = std::max<std::size_t>(k_band_edges[b], 1); k < k_band_edges[b + 1]; ++k) {
                lowest = std::min(lowest, threshold_in_quiet_spl_db(static_cast<double>(k) * 48.0 / k_mask_window));
            }
            // Mean square of a sine at that level: half its peak squared.
            inaudible[b] = std::max(power_ratio(k_lowest_threshold_db),
                                    0.5 * power_ratio(lowest - k_full_scale_sine_spl_db));
        }
        const double n = static_cast<double>(k_mask_window);
        std::array<double, k_mask_window> c{}, s{};
        for (std::size_t m = 0; m < k_mask_window; ++m) {
            window[m] = dm::sin(dm::kPi * (static_cast<double>(m) + 0.5) / n);
            c[m] = dm::cos(2.0 * dm::kPi * static_cast<double>(m) / n);
            s[m] = dm::sin(2.0 * dm::kPi * static_cast<double>(m) / n);
        }
        for (std::size_t i = 0; i < k_mask_window; ++i) {
            for (std::size_t k = 0; k < k_table_bins; ++k) {
                cosine[i][k] = c[(k * i) % k_mask_window];
                sine[i][k] = s[(k * i) % k_mask_window];
            }
        }
    }
};

const Model& model() {
    static const Model m;
    return m;
}

}  // namespace

namespace {

// Rows of four doubles in GCC's generic vectors: each lane gets the scalar
// operations exactly (no contraction), on SSE2 registers in the plain build
// and AVX registers in the AVX2 build.
using Row4 = double __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void load_row(Row4& r, const double* p) { std::memcpy(&r, p, sizeof r); }
[[gnu::always_inline]] inline void store_row(double* p, const Row4& r) { std::memcpy(p, &r, sizeof r); }

// `rows` rows of four bins from bin `first` on, for `ways` windows side by
// side: each bin's sum runs over its window's samples in order, y[n] times
// the bin's cosine added to its real part and y[n] times its sine taken
// from its imaginary part; the rows and windows are summed side by side,
// sample by sample, so that no bin waits on the one before it and each
// sample's twiddles serve every window once loaded.
template <std::size_t rows, std::size_t ways>
[[gnu::always_inline]] inline void bin_rows(const Model& t, const double* y, std::size_t first, double* re,
                                            double* im) {
    Row4 r[ways][rows] = {};
    Row4 i[ways][rows] = {};
    for (std::size_t n = 0; n < k_mask_window; ++n) {
        const double* c = t.cosine[n].data() + first;
        const double* s = t.sine[n].data() + first;
        for (std::size_t j = 0; j < rows; ++j) {
            Row4 cj, sj;
            load_row(cj, c + 4 * j);
            load_row(sj, s + 4 * j);
            for (std::size_t w = 0; w < ways; ++w) {
                const double v = y[w * k_mask_window + n];
                const Row4 yn = {v, v, v, v};
                r[w][j] += yn * cj;
                i[w][j] -= yn * sj;
            }
        }
    }
    for (std::size_t w = 0; w < ways; ++w) {
        for (std::size_t j = 0; j < rows; ++j) {
            store_row(re + w * k_table_bins + first + 4 * j, r[w][j]);
            store_row(im + w * k_table_bins + first + 4 * j, i[w][j]);
        }
    }
}

// Each window's bins 0..128 (window w's samples from y + w * N, its bins
// from re and im + w * k_table_bins): eight at a time up to 127, then the
// four from 128 (the three past it are made and dropped). A group of bins
// runs over every window before the next group, two windows at a time: the
// group's twiddles (32 KB) stay in the nearest cache, where one window
// after another would stream all of them (half a megabyte) each time.
[[gnu::always_inline]] inline void window_bins_body(const Model& t, std::size_t windows, const double* y, double* re,
                                                    double* im) {
    auto group = [&]<std::size_t rows>(std::size_t first) {
        std::size_t w = 0;
        for (; w + 2 <= windows; w += 2) {
            bin_rows<rows, 2>(t, y + w * k_mask_window, first, re + w * k_table_bins, im + w * k_table_bins);
        }
        if (w < windows) bin_rows<rows, 1>(t, y + w * k_mask_window, first, re + w * k_table_bins, im + w * k_table_bins);
    };
    std::size_t first = 0;
    for (; first + k_bin_group < k_bins; first += k_bin_group) group.template operator()<k_bin_group / 4>(first);
    group.template operator()<1>(first);
}

void window_bins_generic(const Model& t, std::size_t windows, const double* y, double* re, double* im) {
    window_bins_body(t, windows, y, re, im);
}

[[gnu::target("avx2")]] void window_bins_avx2(const Model& t, std::size_t windows, const double* y, double* re,
                                              double* im) {
    window_bins_body(t, windows, y, re, im);
}

}  // namespace

BandEnergies band_energies(const std::vector<double>& x, DctKernel kernel) {
    const Model& t = model();
    // Twice the bins' squared magnitudes over N times the window's energy
    // (N/2 for the sine window): the mean square of the windowed stretch.
    const double scale = 2.0 / (static_cast<double>(k_mask_window) * static_cast<double>(k_mask_window / 2));
    const std::size_t windows = x.size() < k_mask_window ? 0 : (x.size() - k_mask_window) / k_mask_hop + 1;
    std::vector<double> y(windows * k_mask_window);
    for (std::size_t w = 0; w < windows; ++w) {
        for (std::size_t n = 0; n < k_mask_window; ++n) y[w * k_mask_window + n] = x[w * k_mask_hop + n] * t.window[n];
    }
    std::vector<double> re(windows * k_table_bins), im(windows * k_table_bins);
    if (kernel == DctKernel::avx2) {
        window_bins_avx2(t, windows, y.data(), re.data(), im.data());
    } else {
        window_bins_generic(t, windows, y.data(), re.data(), im.data());
    }
    BandEnergies out(windows);
    for (std::size_t w = 0; w < windows; ++w) {
        std::array<double, k_mask_bands>& bands = out[w];
        bands.fill(0.0);
        const double* wr = re.data() + w * k_table_bins;
        const double* wi = im.data() + w * k_table_bins;
        std::size_t band = 0;
        for (std::size_t k = 0; k < k_bins; ++k) {
            while (k >= k_band_edges[band + 1]) ++band;
            bands[band] += (wr[k] * wr[k] + wi[k] * wi[k]) * scale;
        }
    }
    return out;
}

BandEnergies band_energies(const std::vector<double>& x) {
    static const DctKernel kernel = platform::cpu_has_avx2() ? DctKernel::avx2 : DctKernel::generic;
    return band_energies(x, kernel);
}

BandEnergies masking_threshold(const BandEnergies& signal) {
    const Model& t = model();
    const std::size_t windows = signal.size();
    BandEnergies across(windows);
    for (std::size_t w = 0; w < windows; ++w) {
        for (std::size_t to = 0; to < k_mask_bands; ++to) {
            double m = 0.0;
            for (std::size_t from = 0; from < k_mask_bands; ++from) m = std::max(m, signal[w][from] * t.spread[from][to]);
            across[w][to] = m;
        }
    }
    BandEnergies mask = spread_in_time(across, t.pre_masking_step, t.post_masking_step);
    for (std::array<double, k_mask_bands>& window : mask) {
        for (std::size_t b = 0; b < k_mask_bands; ++b) window[b] = window[b] * t.offset + t.inaudible[b];
    }
    return mask;
}

}  // namespace tq::ac3
