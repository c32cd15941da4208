#include "ac3/encoder/noise_to_mask.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ac3/encoder/temporal_masking.h"
#include "common/numeric/det_math.h"

namespace tq::ac3 {
namespace {

constexpr std::size_t k_bins = k_mask_window / 2 + 1;
// The window's transform is a radix-2 FFT: log2 of its length.
constexpr std::size_t k_fft_stages = 8;
static_assert(std::size_t{1} << k_fft_stages == k_mask_window);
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
// window, the FFT's twiddles e^(-2 pi i j / N) for j < N / 2 and its
// bit-reversed order, made once.
struct Model {
    double offset = power_ratio(-k_mask_offset_db);
    double pre_masking_step = power_ratio(-k_pre_masking_db_per_ms * k_hop_ms);
    double post_masking_step = power_ratio(-k_post_masking_db_per_ms * k_hop_ms);
    // Per band: the threshold in quiet at the band's most sensitive bin.
    std::array<double, k_mask_bands> inaudible{};
    // spread[from][to]: how much of a masker in band `from` reaches `to`.
    std::array<std::array<double, k_mask_bands>, k_mask_bands> spread{};
    std::array<double, k_mask_window> window{};
    std::array<double, k_mask_window / 2> twiddle_re{}, twiddle_im{};
    std::array<std::uint16_t, k_mask_window> reversed{};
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
        for (std::size_t m = 0; m < k_mask_window; ++m) {
            window[m] = dm::sin(dm::kPi * (static_cast<double>(m) + 0.5) / n);
            std::size_t r = 0;
            for (std::size_t bit = 0; bit < k_fft_stages; ++bit) r |= ((m >> bit) & 1u) << (k_fft_stages - 1 - bit);
            reversed[m] = static_cast<std::uint16_t>(r);
        }
        for (std::size_t j = 0; j < k_mask_window / 2; ++j) {
            twiddle_re[j] = dm::cos(2.0 * dm::kPi * static_cast<double>(j) / n);
            twiddle_im[j] = -dm::sin(2.0 * dm::kPi * static_cast<double>(j) / n);
        }
    }
};

const Model& model() {
    static const Model m;
    return m;
}

}  // namespace

namespace {

// The windowed stretch's spectrum X[k] = sum over n of y[n] e^(-2 pi i k n / N)
// by an in-place radix-2 FFT (decimation in time, inputs in bit-reversed
// order), plain arithmetic without contraction: the same bits on every
// processor. Only bins 0..N/2 are read.
void window_spectrum(const Model& t, const double* y, double* re, double* im) {
    for (std::size_t n = 0; n < k_mask_window; ++n) {
        re[t.reversed[n]] = y[n];
        im[t.reversed[n]] = 0.0;
    }
    for (std::size_t half = 1, step = k_mask_window / 2; half < k_mask_window; half *= 2, step /= 2) {
        for (std::size_t first = 0; first < k_mask_window; first += 2 * half) {
            for (std::size_t j = 0; j < half; ++j) {
                const double wr = t.twiddle_re[j * step], wi = t.twiddle_im[j * step];
                const std::size_t a = first + j, b = a + half;
                const double xr = re[b] * wr - im[b] * wi;
                const double xi = re[b] * wi + im[b] * wr;
                re[b] = re[a] - xr;
                im[b] = im[a] - xi;
                re[a] = re[a] + xr;
                im[a] = im[a] + xi;
            }
        }
    }
}

}  // namespace

BandEnergies band_energies(const std::vector<double>& x) {
    const Model& t = model();
    // Twice the bins' squared magnitudes over N times the window's energy
    // (N/2 for the sine window): the mean square of the windowed stretch.
    const double scale = 2.0 / (static_cast<double>(k_mask_window) * static_cast<double>(k_mask_window / 2));
    BandEnergies out;
    std::array<double, k_mask_window> y{}, re{}, im{};
    for (std::size_t start = 0; start + k_mask_window <= x.size(); start += k_mask_hop) {
        for (std::size_t n = 0; n < k_mask_window; ++n) y[n] = x[start + n] * t.window[n];
        window_spectrum(t, y.data(), re.data(), im.data());
        std::array<double, k_mask_bands>& bands = out.emplace_back();
        bands.fill(0.0);
        std::size_t band = 0;
        for (std::size_t k = 0; k < k_bins; ++k) {
            while (k >= k_band_edges[band + 1]) ++band;
            bands[band] += (re[k] * re[k] + im[k] * im[k]) * scale;
        }
    }
    return out;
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
