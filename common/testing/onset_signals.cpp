/*
 * Builds the onset test signals. place_onsets lays out silent channels and the onset indices.
 * fill_bed, or per-channel pink noise, then supplies a quiet bed, and add_hits mixes one shaped
 * hit onto it at every onset, scaled per hit and panned by onset_pan_gain. Hits are built from
 * sines under envelope() and from band-limited noise: white_noise passed through band_taps by
 * filter(), then rescaled. delay_surrounds can then shift channels 4 and 5 and record the shift in
 * channel_delay so that onset() follows it.
 */
#include "testing/onset_signals.h"

#include <algorithm>
#include <cmath>

#include "numeric/det_math.h"
#include "testing/signals.h"

namespace tq::testing {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBlocksApart = 11;
constexpr std::size_t kFirstBlock = 8;
constexpr std::size_t kHitLength = 2000;  // a hit ends 816 samples before the next onset
constexpr std::size_t kTaper = 200;       // a hit's last samples fade to nothing

// Windowed-sinc (Blackman) FIR taps passing low_hz..high_hz at 48 kHz.
std::vector<double> band_taps(double low_hz, double high_hz, int taps) {
    std::vector<double> h(static_cast<std::size_t>(taps));
    // With an odd tap count the centre tap mid has t = 0 and the taps are symmetric about it, so
    // the filter is linear-phase with a delay of mid samples, which filter() undoes.
    const int mid = taps / 2;
    for (int n = 0; n < taps; ++n) {
        const double t = n - mid;
        // An ideal low-pass impulse response with cutoff fc: w is fc as a fraction of the Nyquist
        // frequency (9000 Hz gives 0.375), and at t = 0 the limit of sin(πwt)/(πt) is w itself.
        auto sinc_lp = [&](double fc) {
            const double w = 2.0 * fc / kRate;
            return t == 0 ? w : dm::sin(dm::kPi * w * t) / (dm::kPi * t);
        };
        const double window =
            0.42 - 0.5 * dm::cos(2 * dm::kPi * n / (taps - 1)) + 0.08 * dm::cos(4 * dm::kPi * n / (taps - 1));
        // A band-pass is the difference of two low-passes; with low_hz 0 only the upper low-pass
        // is left. The taps are not normalised, and band_noise rescales its result to a peak
        // afterwards.
        h[static_cast<std::size_t>(n)] = (sinc_lp(high_hz) - (low_hz > 0 ? sinc_lp(low_hz) : 0.0)) * window;
    }
    return h;
}

std::vector<double> filter(const std::vector<double>& x, const std::vector<double>& h) {
    std::vector<double> y(x.size(), 0.0);
    const std::size_t mid = h.size() / 2;
    // Centred convolution: y[n] = Σ h[k]·x[n + mid − k], with samples outside x taken as zero, so
    // the output keeps x's length and, for symmetric odd-length taps, lines up with x.
    for (std::size_t n = 0; n < x.size(); ++n) {
        double acc = 0.0;
        for (std::size_t k = 0; k < h.size(); ++k) {
            const std::size_t idx = n + mid;
            // The indices are unsigned, so idx < k is tested before subtracting; an idx − k past
            // the end of x is skipped as well.
            if (idx < k || idx - k >= x.size()) continue;
            acc += h[k] * x[idx - k];
        }
        y[n] = acc;
    }
    return y;
}

void scale_to_peak(std::vector<double>& x, double peak) {
    double p = 0.0;
    for (double v : x) p = std::max(p, std::fabs(v));
    // An all-zero signal is left as it is rather than divided by zero.
    if (p > 0) {
        for (double& v : x) v *= peak / p;
    }
}

void scale_to_rms_dbfs(std::vector<double>& x, double dbfs) {
    double energy = 0.0;
    for (double v : x) energy += v * v;
    // Silent or empty input is left unchanged; otherwise the gain is the target amplitude over the
    // current RMS.
    if (energy <= 0.0 || x.empty()) return;
    const double gain = dm::db_to_amplitude(dbfs) / std::sqrt(energy / static_cast<double>(x.size()));
    for (double& v : x) v *= gain;
}

// The same bed in every full-bandwidth channel.
void fill_bed(OnsetSignal& s, const std::vector<double>& bed) {
    for (std::size_t ch = 0; ch < s.planar.size(); ++ch) {
        // Channel kOnsetLfe is skipped only in the six-channel layout, so it keeps the zeros that
        // place_onsets put there.
        if (s.planar.size() == 6 && ch == kOnsetLfe) continue;
        s.planar[ch] = bed;
    }
}

// Adds hit(k, n) (n = 0 .. kHitLength-1 samples after onset k), scaled to
// peak at `peak` in the loudest channel and panned, with its end tapered.
template <typename Hit>
void add_hits(OnsetSignal& s, double peak, Hit hit) {
    const int channels = static_cast<int>(s.planar.size());
    std::vector<double> shaped(kHitLength);
    for (std::size_t k = 0; k < s.onsets.size(); ++k) {
        // Starts just above zero so that an all-zero hit does not divide by zero.
        double largest = 1e-30;
        for (std::size_t n = 0; n < kHitLength; ++n) {
            // Samples in the last kTaper ramp down linearly: n = 1800 keeps 1.0 and n = 1999 keeps
            // 1/200.
            const double taper =
                n + kTaper < kHitLength ? 1.0 : static_cast<double>(kHitLength - n) / static_cast<double>(kTaper);
            shaped[n] = hit(k, n) * taper;
            largest = std::max(largest, std::abs(shaped[n]));
        }
        for (std::size_t ch = 0; ch < s.planar.size(); ++ch) {
            // Each hit is normalised on its own, so a channel with pan gain 1.0 peaks at `peak`
            // and the others in proportion. Hits add onto the bed, and onsets[k] + kHitLength must
            // stay inside the channel; the 2816 samples that place_onsets adds after the last
            // onset ensure this.
            const double gain = onset_pan_gain(channels, ch) * peak / largest;
            for (std::size_t n = 0; n < kHitLength; ++n) s.planar[ch][s.onsets[k] + n] += gain * shaped[n];
        }
    }
}

// A rise over `attack` samples and a decay with time constant `decay`.
double envelope(std::size_t n, double attack, double decay) {
    const double t = static_cast<double>(n);
    // A linear rise that reaches 1 when n + 1 = attack (attack 14.4: n = 0 gives about 0.07),
    // times an exponential decay; attack 1 starts at full level.
    return std::min(1.0, (t + 1.0) / attack) * dm::exp(-t / decay);
}

}  // namespace

double onset_pan_gain(int channels, std::size_t ch) {
    static constexpr double stereo[2] = {1.0, 0.7};
    static constexpr double surround[6] = {1.0, 0.7, 0.5, 0.0, 0.35, 0.25};
    // Any channel count other than six uses the stereo table, so ch must be below 2 there and
    // below 6 for 5.1; the LFE entry is 0.
    return channels == 6 ? surround[ch] : stereo[ch];
}

std::vector<double> band_noise(std::size_t frames, double peak, double low_hz, double high_hz, std::uint64_t seed) {
    std::vector<double> y = filter(white_noise(frames, 1.0, seed), band_taps(low_hz, high_hz, 127));
    scale_to_peak(y, peak);
    return y;
}

std::vector<double> band_filtered(const std::vector<double>& x, double low_hz, double high_hz, int taps) {
    return filter(x, band_taps(low_hz, high_hz, taps));
}

OnsetSignal place_onsets(int channels) {
    OnsetSignal s;
    for (std::size_t k = 0; k < kOnsetCount; ++k) {
        // Onset k = 256·(8 + 11k) + (149k mod 256): k = 0 gives 2048 and k = 1 gives 5013. Because
        // 149 is odd, the 56 in-block offsets are all different.
        s.onsets.push_back(256 * (kFirstBlock + kBlocksApart * k) + (149 * k) % 256);
    }
    // The last onset (k = 55) is 156931, so every signal has 159747 frames, which leaves room for
    // the last hit and its decay.
    const std::size_t frames = s.onsets.back() + 256 * kBlocksApart;
    s.planar.assign(static_cast<std::size_t>(channels), std::vector<double>(frames, 0.0));
    s.channel_delay.assign(static_cast<std::size_t>(channels), 0);
    return s;
}

OnsetSignal castanets_over_chord(int channels) {
    OnsetSignal s = place_onsets(channels);
    const std::size_t frames = s.planar[0].size();
    fill_bed(s, sine_chord({196.0, 246.9, 293.7, 392.0}, kRate, frames, 0.0126));
    const std::vector<double> burst = band_noise(frames, 1.0, 1000.0, 9000.0, 31);
    // Each hit reads the long burst at its own onset, so no two hits share noise; the decay
    // constant of 192 samples is 4 ms at 48 kHz.
    add_hits(s, 0.56, [&](std::size_t k, std::size_t n) { return envelope(n, 14.4, 192.0) * burst[s.onsets[k] + n]; });
    return s;
}

OnsetSignal clicks_over_bed(int channels, double bed_dbfs) {
    OnsetSignal s = place_onsets(channels);
    const std::size_t frames = s.planar[0].size();
    for (std::size_t ch = 0; ch < s.planar.size(); ++ch) {
        if (channels == 6 && ch == kOnsetLfe) continue;
        // Seed 101 + ch gives each channel its own bed; the LFE stays at zero.
        s.planar[ch] = pink_noise(frames, 1.0, 101 + ch);
        scale_to_rms_dbfs(s.planar[ch], bed_dbfs);
    }
    const std::vector<double> burst = band_noise(frames, 1.0, 0.0, 20000.0, 37);
    add_hits(s, 0.89, [&](std::size_t k, std::size_t n) { return envelope(n, 1.0, 384.0) * burst[s.onsets[k] + n]; });
    return s;
}

OnsetSignal drum_kit_over_pad(int channels) {
    OnsetSignal s = place_onsets(channels);
    const std::size_t frames = s.planar[0].size();
    std::vector<double> pad(frames, 0.0);
    for (double root : {220.0, 261.63, 329.63}) {
        for (int h = 1; h <= 6; ++h) {
            // Harmonics fall off as 1/h² and are stretched slightly: h = 6 over 220 Hz lands at
            // 1325.544 Hz rather than 1320.
            const double f = root * h * (1.0 + 0.0007 * h);
            for (std::size_t n = 0; n < frames; ++n) {
                pad[n] += dm::sin(2.0 * dm::kPi * f * static_cast<double>(n) / kRate) / (h * h);
            }
        }
    }
    scale_to_rms_dbfs(pad, -42.0);
    fill_bed(s, pad);
    const std::vector<double> beater = band_noise(frames, 1.0, 2000.0, 8000.0, 41);
    const std::vector<double> snare_noise = band_noise(frames, 1.0, 1000.0, 10000.0, 43);
    const std::vector<double> hat_noise = band_noise(frames, 1.0, 6000.0, 16000.0, 47);
    // A sine whose frequency glides from `from` to `to` with time constant `glide` samples.
    auto glide_phase = [](std::size_t n, double from, double to, double glide) {
        const double t = static_cast<double>(n);
        // The integral of a frequency that starts at `from` and approaches `to` as exp(−t/glide),
        // so dm::sin of it sweeps without phase jumps.
        return 2.0 * dm::kPi / kRate * (to * t + (from - to) * glide * (1.0 - dm::exp(-t / glide)));
    };
    add_hits(s, 0.71, [&](std::size_t k, std::size_t n) {
        const std::size_t at = s.onsets[k] + n;
        // The onsets cycle through kick, snare, hi-hat and tom, so each of the four sounds falls
        // on 14 of the 56 onsets.
        switch (k % 4) {
            case 0:  // kick
                return envelope(n, 8.0, 900.0) * dm::sin(glide_phase(n, 150.0, 50.0, 1400.0)) +
                       0.3 * envelope(n, 1.0, 24.0) * beater[at];
            case 1:  // snare
                return 0.6 * envelope(n, 2.0, 400.0) * dm::sin(2.0 * dm::kPi * 190.0 * static_cast<double>(n) / kRate) +
                       0.8 * envelope(n, 1.0, 300.0) * snare_noise[at];
            case 2:  // closed hi-hat
                return envelope(n, 1.0, 96.0) * hat_noise[at];
            default:  // tom
                return envelope(n, 4.0, 700.0) * dm::sin(glide_phase(n, 110.0, 85.0, 2400.0));
        }
    });
    return s;
}

void delay_surrounds(std::vector<std::vector<double>>& planar, std::size_t samples) {
    if (planar.size() != 6) return;
    for (std::size_t ch : {std::size_t{4}, std::size_t{5}}) {
        std::vector<double>& x = planar[ch];
        // keep is the number of samples that still fit after the shift; a shift at least as long
        // as the channel leaves it all zeros.
        const std::size_t keep = x.size() > samples ? x.size() - samples : 0;
        std::vector<double> moved(x.size(), 0.0);
        std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(keep),
                  moved.begin() + static_cast<std::ptrdiff_t>(x.size() - keep));
        x.swap(moved);
    }
}

void delay_surrounds(OnsetSignal& signal, std::size_t samples) {
    if (signal.planar.size() != 6) return;
    delay_surrounds(signal.planar, samples);
    // The recorded delays add up, so onset() follows repeated shifts.
    signal.channel_delay[4] += samples;
    signal.channel_delay[5] += samples;
}

}  // namespace tq::testing
