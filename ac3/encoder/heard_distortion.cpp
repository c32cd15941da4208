#include "ac3/encoder/heard_distortion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ac3/alloc/bit_allocation.h"
#include "ac3/alloc/bit_allocation_tables.h"
#include "ac3/analysis/block_analysis.h"
#include "ac3/encoder/temporal_masking.h"
#include "common/numeric/det_math.h"

namespace tq::ac3 {
namespace {

// The hearing model's own constants; the masking across frequency and the
// threshold in quiet are the bit allocation's.
// A sound masks what comes just before it for a few milliseconds and what
// follows it for tens: its mask falls this fast away from it, per
// millisecond, measured between the windows' centres. (Two windows apart,
// 5.3 ms, pre-masking is 27 dB down, and 20 ms before an onset nothing of it
// is left; 20 ms after a sound its mask is 20 dB down.)
constexpr double k_pre_masking_db_per_ms = 5.0;
constexpr double k_post_masking_db_per_ms = 1.0;
// A window's spectrum in the scale of the long transform's coefficients: a
// 187.5 Hz bin of the 256-sample window stands for two 93.75 Hz bins of the
// long transform, and this energy gain brings it to the long transform's
// scale: white noise of mean square s gives the 512-point MDCT's
// coefficients a mean square s / 512, and the window's bins s / 256. (A
// full-scale sine then reads about 3 dB under its long-transform peak.)
constexpr double k_coefficient_energy_gain = 0.5;

// The threshold in quiet D hears against: the allocation's up to the band
// where it is lowest (band 30, from 3.2 kHz), held at that level above. The
// allocation's rises by 25-30 dB over the top octave, so above 19 kHz it
// passes error up to about -45 dB under a full-scale coefficient: the
// content a long transform drops above the coded bandwidth, spread over its
// window into the quiet before a click, read as masked while the decoded
// window before the click was 19 dB worse than with short blocks (clicks
// over a -56 dBFS tone at 448 kbit/s), and hiss the switched frames add at
// 15-20 kHz in a speech pause passed unheard.
constexpr std::size_t k_top_held_from_band = 30;
constexpr std::array<std::int32_t, k_heard_bands> heard_threshold_in_quiet() {
    std::array<std::int32_t, k_heard_bands> t = k_hth48;
    for (std::size_t b = k_top_held_from_band + 1; b < k_heard_bands; ++b) t[b] = std::min(t[b], t[b - 1]);
    return t;
}
constexpr std::array<std::int32_t, k_heard_bands> k_heard_hth = heard_threshold_in_quiet();

constexpr std::size_t k_bins = k_heard_window / 2;
constexpr double k_hop_ms = 1000.0 * static_cast<double>(k_heard_hop) / 48000.0;
// The A/52 bands cover the long transform's bins 0..252.
constexpr std::uint32_t k_coded_end = 253;

double power_ratio(double db) { return dm::pow(10.0, db / 10.0); }

struct Tables {
    std::array<double, k_heard_window> window{};
    std::array<double, k_heard_window> cosine{};
    std::array<double, k_heard_window> sine{};
    // Bit-reversed order of the window's 256 positions, for the FFT.
    std::array<std::uint8_t, k_heard_window> reversed{};
    // Band of each long-transform bin 0..252.
    std::array<std::uint8_t, 256> band{};
    double pre_step = power_ratio(-k_pre_masking_db_per_ms * k_hop_ms);
    double post_step = power_ratio(-k_post_masking_db_per_ms * k_hop_ms);
    Tables() {
        const double n = static_cast<double>(k_heard_window);
        for (std::size_t m = 0; m < k_heard_window; ++m) {
            window[m] = dm::sin(dm::kPi * (static_cast<double>(m) + 0.5) / n);
            cosine[m] = dm::cos(2.0 * dm::kPi * static_cast<double>(m) / n);
            sine[m] = dm::sin(2.0 * dm::kPi * static_cast<double>(m) / n);
            std::size_t r = 0;
            for (std::size_t bit = 1, up = k_heard_window / 2; bit < k_heard_window; bit *= 2, up /= 2) {
                if ((m & bit) != 0) r |= up;
            }
            reversed[m] = static_cast<std::uint8_t>(r);
        }
        for (std::size_t b = 0; b < k_heard_bands; ++b) {
            for (std::size_t k = k_bndtab[b]; k < std::size_t(k_bndtab[b]) + k_bndsz[b] && k < 256; ++k) {
                band[k] = static_cast<std::uint8_t>(b);
            }
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// The long-transform-scale energy of each bin 0..252 of one window: its
// windowed DFT by a radix-2 FFT.
std::array<double, 256> bin_energies(const double* x) {
    const Tables& t = tables();
    // |Y|^2 over N times the window's energy (N/2): the window's mean square
    // is the sum over bins 0..N/2 counted twice.
    const double scale = 2.0 / (static_cast<double>(k_heard_window) * static_cast<double>(k_heard_window / 2));
    std::array<double, k_heard_window> re{};
    std::array<double, k_heard_window> im{};
    for (std::size_t n = 0; n < k_heard_window; ++n) re[t.reversed[n]] = x[n] * t.window[n];
    for (std::size_t half = 1; half < k_heard_window; half *= 2) {
        const std::size_t step = k_heard_window / (2 * half);
        for (std::size_t start = 0; start < k_heard_window; start += 2 * half) {
            for (std::size_t j = 0; j < half; ++j) {
                const double wr = t.cosine[j * step];
                const double wi = -t.sine[j * step];
                const std::size_t a = start + j;
                const std::size_t b = a + half;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
    std::array<double, 256> out{};
    for (std::size_t k = 0; k < k_bins; ++k) {
        const double e = (re[k] * re[k] + im[k] * im[k]) * scale * k_coefficient_energy_gain;
        out[2 * k] = e;
        out[2 * k + 1] = e;
    }
    return out;
}

}  // namespace

HeardBands heard_band_energies(const std::vector<double>& x) {
    const Tables& t = tables();
    HeardBands out;
    for (std::size_t start = 0; start + k_heard_window <= x.size(); start += k_heard_hop) {
        const std::array<double, 256> e = bin_energies(x.data() + start);
        std::array<double, k_heard_bands>& bands = out.emplace_back();
        bands.fill(0.0);
        for (std::size_t k = 0; k < k_coded_end; ++k) bands[t.band[k]] += e[k];
    }
    return out;
}

HeardBands heard_mask(const HeardBands& signal) {
    const Tables& t = tables();
    const BitAllocParams params = encoder_bit_alloc_params(0, 0);
    const std::size_t windows = signal.size();
    // Each window's masking curve as the bit allocation computes it from
    // exponents: each band's energy spread evenly over its bins.
    HeardBands curve(windows);
    for (std::size_t w = 0; w < windows; ++w) {
        Coefficients256 c{};
        for (std::size_t k = 0; k < k_coded_end; ++k) {
            const std::size_t b = t.band[k];
            c[k] = std::sqrt(signal[w][b] / static_cast<double>(k_bndsz[b]));
        }
        const Exponents256 exponents = extract_exponents(c);
        const MaskingCurve m = compute_masking_curve(exponents, 0, k_coded_end, params, k_heard_hth);
        for (std::size_t b = 0; b < k_heard_bands; ++b) {
            // psd = 3072 - 128 e for |c| = 2^-e: the mask's level per bin,
            // times the band's bins.
            const double per_bin = dm::pow(2.0, static_cast<double>(m.mask[b] - 3072) / 64.0);
            const std::size_t bins = std::min<std::size_t>(k_bndsz[b], k_coded_end - k_bndtab[b]);
            curve[w][b] = per_bin * static_cast<double>(bins);
        }
    }
    return spread_in_time(curve, t.pre_step, t.post_step);
}

FrameMask frame_mask(const std::vector<std::vector<double>>& signal) {
    FrameMask out;
    for (const std::vector<double>& x : signal) out.channels.push_back(heard_mask(heard_band_energies(x)));
    return out;
}

std::vector<double> heard_by_window(const HeardBands& error, const HeardBands& mask) {
    std::vector<double> out(std::min(error.size(), mask.size()));
    for (std::size_t w = 0; w < out.size(); ++w) {
        double ratio = 0.0;
        for (std::size_t b = 0; b < k_heard_bands; ++b) ratio += error[w][b] / mask[w][b];
        out[w] = 10.0 * dm::log10(1.0 + ratio);
    }
    return out;
}

double heard_distortion(const std::vector<std::vector<double>>& error, const FrameMask& mask) {
    double d = 0.0;
    for (std::size_t ch = 0; ch < error.size() && ch < mask.channels.size(); ++ch) {
        const std::size_t windows = mask.channels[ch].size();
        const std::size_t span = windows == 0 ? 0 : (windows - 1) * k_heard_hop + k_heard_window;
        std::vector<double> e = error[ch];
        if (e.size() < span) e.resize(span, 0.0);
        for (const double w : heard_by_window(heard_band_energies(e), mask.channels[ch])) d += w;
    }
    return d;
}

}  // namespace tq::ac3
