#include "ac3/encoder/switch_trial.h"

#include <algorithm>

#include "ac3/packing/decoded_spectrum.h"

namespace tq::ac3 {
namespace {

// Error below this, per sample (-140 dB under full scale), is nothing.
constexpr double k_floor = 1e-14;
// Energy ratios, short coding's error to long coding's: the short blocks
// must take at least 10 dB of error out of some window, and may add at most
// 6 dB in any window, 1.5 dB to the whole, 3 dB to each band up to 7 kHz and
// 3 dB in the top octave (15-20 kHz).
constexpr double k_least_benefit = 10.0;
constexpr double k_most_window_harm = 3.98;
constexpr double k_most_total_harm = 1.41;
constexpr double k_most_band_harm = 2.0;
constexpr double k_most_top_harm = 2.0;
// A window whose signal is below this, per sample (-60 dB under full
// scale), is near-silent: its error is not weighed against it. The whole and
// the bands get the same floor.
constexpr double k_quiet = 1e-6;
// A window whose error comes within 20 dB of its signal holds an audible
// pre-echo.
constexpr double k_heard_pre_echo = 0.01;
// Windows of 256 samples, hop 128, over the span.
constexpr std::size_t k_window = 256;
constexpr std::size_t k_hop = 128;

// Energies of one channel's error, judged as a listener would: per window,
// and from the long transform of each block's stretch, per band.
struct ErrorMeasure {
    std::vector<double> windows;
    double total = 0.0;
    std::array<double, 4> bands{};  // 0-2, 2-4, 4-7, 15-20 kHz
};

// Coefficient ranges of the bands (bin k is centred on (k + 0.5) 93.75 Hz).
constexpr std::array<std::array<std::uint32_t, 2>, 4> k_bands{{{0, 21}, {21, 43}, {43, 75}, {160, 214}}};

ErrorMeasure measure(const std::vector<double>& x) {
    ErrorMeasure m;
    for (std::size_t start = 0; start + k_window <= x.size(); start += k_hop) {
        double e = 0.0;
        for (std::size_t n = start; n < start + k_window; ++n) e += x[n] * x[n];
        m.windows.push_back(e);
    }
    for (double v : x) m.total += v * v;
    for (std::size_t b = 0; b < 6; ++b) {
        const Coefficients256 c = mdct_long_fast(std::span<const double, 512>(x.data() + 256 * b, 512));
        for (std::size_t band = 0; band < k_bands.size(); ++band) {
            for (std::uint32_t k = k_bands[band][0]; k < k_bands[band][1]; ++k) m.bands[band] += c[k] * c[k];
        }
    }
    return m;
}

// The channels' measures summed.
ErrorMeasure measure_channels(const std::vector<std::vector<double>>& channels) {
    ErrorMeasure sum;
    for (const std::vector<double>& x : channels) {
        const ErrorMeasure m = measure(x);
        if (sum.windows.empty()) sum.windows.assign(m.windows.size(), 0.0);
        for (std::size_t w = 0; w < m.windows.size(); ++w) sum.windows[w] += m.windows[w];
        sum.total += m.total;
        for (std::size_t b = 0; b < m.bands.size(); ++b) sum.bands[b] += m.bands[b];
    }
    return sum;
}

}  // namespace

std::vector<std::vector<double>> coding_error(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                              std::uint32_t fbw_channels, bool lfe_on, std::uint8_t csnroffst,
                                              const AnalysedSpectrum& analysed) {
    const FrameDecoder decoder(blocks, plan, fbw_channels, lfe_on, csnroffst);
    std::vector<std::vector<double>> error(fbw_channels, std::vector<double>(k_trial_span, 0.0));
    std::array<Coefficients256, 5> decoded;
    for (std::uint32_t b = 0; b < 6; ++b) {
        decoder.decode(b, std::span(decoded.data(), fbw_channels));
        for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
            Coefficients256& d = decoded[ch];
            for (std::size_t k = 0; k < 256; ++k) d[k] -= analysed[b][ch][k];
            const std::array<double, 512> y = blocks[b].block_switch[ch] ? imdct_short_pair(d) : imdct_long(d);
            for (std::size_t n = 0; n < 512; ++n) error[ch][256 * b + n] += y[n];
        }
    }
    return error;
}

std::vector<std::vector<double>> frame_signal(const PcmAudio& audio, std::uint64_t first_block) {
    const std::int64_t first = static_cast<std::int64_t>(first_block) * 256 - 256;
    std::vector<std::vector<double>> out;
    for (const unsigned ch : full_bandwidth_channels(audio)) {
        gather_frames(audio, first, k_trial_span, ch, out.emplace_back(k_trial_span, 0.0).data());
    }
    return out;
}

bool short_blocks_pay(const std::vector<std::vector<double>>& short_error,
                      const std::vector<std::vector<double>>& long_error,
                      const std::vector<std::vector<double>>& signal) {
    // The channels heard together: energies summed over them, so that an
    // onset's pre-echo in one channel weighs against what its short blocks
    // cost the others.
    const ErrorMeasure s = measure_channels(short_error);
    const ErrorMeasure l = measure_channels(long_error);
    const ErrorMeasure x = measure_channels(signal);
    const double channels = static_cast<double>(short_error.size());
    const double window_floor = k_floor * k_window * channels;
    const double floor = k_floor * k_trial_span * channels;
    // The long transform's coefficients carry 1/512 of the energy.
    const double band_floor = floor / 512.0;
    const double signal_window_floor = k_quiet * k_window * channels;
    const double signal_floor = k_quiet * k_trial_span * channels;
    const double signal_band_floor = signal_floor / 512.0;
    // The largest error to signal in a window that is not near-silent.
    double worst_short = 0.0, worst_long = 0.0;
    double benefit = 0.0;  // the most a window gains
    for (std::size_t w = 0; w < s.windows.size(); ++w) {
        benefit = std::max(benefit, (l.windows[w] + window_floor) / (s.windows[w] + window_floor));
        if (x.windows[w] < signal_window_floor) continue;
        worst_short = std::max(worst_short, s.windows[w] / x.windows[w]);
        worst_long = std::max(worst_long, l.windows[w] / x.windows[w]);
    }
    if (benefit < k_least_benefit) return false;
    // No window, nor the whole, nor a band may lose more than its limit,
    // except where the pre-echo the short blocks take out is the larger
    // error: the long coding's worst window (error to signal) is an audible
    // pre-echo, the short coding's worst window is better by as much as a
    // window must gain, and what the short blocks add to a window, the whole
    // or a band stays, to that stretch's own signal, as far under that
    // pre-echo. Over a quiet floor a click's pre-echo stands out while the
    // extra error its short blocks cost sits under the click itself.
    const bool pre_echo_heard = worst_long >= k_heard_pre_echo && worst_short * k_least_benefit <= worst_long;
    const double hidden = worst_long / k_least_benefit;
    auto acceptable = [&](double short_e, double long_e, double signal_e, double e_floor, double s_floor,
                          double most_harm) {
        if ((short_e + e_floor) / (long_e + e_floor) <= most_harm) return true;
        return pre_echo_heard && short_e / (signal_e + s_floor) <= hidden;
    };
    for (std::size_t w = 0; w < s.windows.size(); ++w) {
        if (!acceptable(s.windows[w], l.windows[w], x.windows[w], window_floor, signal_window_floor,
                        k_most_window_harm)) {
            return false;
        }
    }
    if (!acceptable(s.total, l.total, x.total, floor, signal_floor, k_most_total_harm)) return false;
    for (std::size_t band = 0; band < 3; ++band) {
        if (!acceptable(s.bands[band], l.bands[band], x.bands[band], band_floor, signal_band_floor,
                        k_most_band_harm)) {
            return false;
        }
    }
    return acceptable(s.bands[3], l.bands[3], x.bands[3], band_floor, signal_band_floor, k_most_top_harm);
}

}  // namespace tq::ac3
