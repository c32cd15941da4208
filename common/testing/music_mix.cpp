#include "testing/music_mix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "numeric/det_math.h"
#include "testing/signals.h"

namespace tq::testing {
namespace {

constexpr double kTwoPi = 2.0 * dm::kPi;

// Bass line, one note a beat; lead melody, one note a beat with a rest every
// fourth; keyboard chords, one a bar, struck on every beat.
constexpr double kBassNotes[8] = {55.0, 55.0, 73.42, 82.41, 65.41, 65.41, 49.0, 61.74};
constexpr double kLeadNotes[16] = {440.0, 523.25, 659.26, 587.33, 523.25, 440.0, 392.0, 440.0,
                                   493.88, 587.33, 698.46, 659.26, 587.33, 493.88, 440.0, 329.63};
constexpr double kChords[4][3] = {
    {261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}};
// A ride cymbal's inharmonic partials, in Hz.
constexpr std::array<double, 7> kRidePartials = {3150.0, 4730.0, 6210.0, 8390.0, 10870.0, 12960.0, 15300.0};

enum Voice { kKick, kSnare, kHat, kRide, kCrash, kBass, kKeys, kLead, kBed, kVoices };

// Gain of each voice in each channel: stereo, then 5.1 in WAVE order
// (L, R, C, LFE, Ls, Rs). The LFE takes its own low-passed feed instead.
constexpr double kStereoGains[kVoices][2] = {
    {0.8, 0.8}, {0.75, 0.5}, {0.35, 0.8}, {0.5, 0.8}, {0.7, 0.7}, {0.8, 0.8}, {0.85, 0.35}, {0.3, 0.85}, {1.0, 1.0}};
constexpr double kSurroundGains[kVoices][6] = {
    {0.5, 0.5, 0.7, 0, 0, 0},          {0.7, 0.45, 0.3, 0, 0.15, 0.1},  {0.3, 0.75, 0, 0, 0.1, 0.25},
    {0.4, 0.6, 0, 0, 0.3, 0.3},        {0.6, 0.6, 0, 0, 0.5, 0.5},      {0.4, 0.4, 0.7, 0, 0, 0},
    {0.8, 0.3, 0.2, 0, 0.35, 0.15},    {0.25, 0.4, 0.8, 0, 0.1, 0.2},   {1.0, 1.0, 0.5, 0, 0.8, 0.8}};

// Sum over h = 1..count of weight[h-1] brightness^(h-1) sin(h x), by the
// recurrence sin((h+1)x) = 2 cos x sin(hx) - sin((h-1)x).
double harmonic_sum(double phase_cycles, const std::vector<double>& weight, int count, double brightness) {
    const double x = kTwoPi * phase_cycles;
    const double c2 = 2.0 * dm::cos(x);
    double previous = 0.0, current = dm::sin(x), sum = 0.0, b = 1.0;
    for (int h = 0; h < count; ++h) {
        sum += weight[static_cast<std::size_t>(h)] * b * current;
        const double next = c2 * current - previous;
        previous = current;
        current = next;
        b *= brightness;
    }
    return sum;
}

double wrap(double phase) { return phase - std::floor(phase); }

// One-pole low-pass: y += a (x - y), a = 1 - exp(-2 pi fc / rate).
struct OnePole {
    double a = 0.0, y = 0.0;
    double operator()(double x) { return y += a * (x - y); }
};
OnePole one_pole(double cutoff_hz, double rate) { return {1.0 - dm::exp(-kTwoPi * cutoff_hz / rate), 0.0}; }

// Noise of one channel: the bed (white through two low-passes, so its
// octave-band level falls about 9 dB an octave above 1 kHz) and the bright
// noise of the cymbals (first difference of white noise, softened above
// 8 kHz).
struct ChannelNoise {
    TestRandom random;
    OnePole bed_low, bed_lower, top;
    double last = 0.0;
    double bed = 0.0, bright = 0.0;
    void next() {
        const double w = random.next_uniform();
        bed = bed_lower(bed_low(w));
        bright = top(w - last);
        last = w;
    }
};

}  // namespace

std::vector<std::vector<double>> music_mix_channels(double sample_rate, int channels, std::size_t frames,
                                                    double peak) {
    if (channels != 2 && channels != 6) throw std::invalid_argument("music_mix_channels: 2 or 6 channels");
    const auto ch_count = static_cast<std::size_t>(channels);
    std::vector<std::vector<double>> out(ch_count, std::vector<double>(frames, 0.0));
    const double rate = sample_rate;
    const auto beat_samples = static_cast<std::uint64_t>(std::llround(0.5 * rate));  // 120 beats a minute
    const double top_hz = std::min(18000.0, 0.45 * rate);
    auto decay = [&](double per_second) { return dm::exp(-per_second / rate); };

    // Harmonic weights: bass h^-1.2, keys h^-1.6, lead h^-1.7.
    std::vector<double> bass_weight(400), keys_weight(400), lead_weight(400);
    for (int h = 1; h <= 400; ++h) {
        bass_weight[static_cast<std::size_t>(h - 1)] = dm::pow(h, -1.2);
        keys_weight[static_cast<std::size_t>(h - 1)] = dm::pow(h, -1.6);
        lead_weight[static_cast<std::size_t>(h - 1)] = dm::pow(h, -1.7);
    }
    auto count_below = [&](double f0, double limit) { return std::clamp(static_cast<int>(limit / f0), 1, 400); };

    std::vector<ChannelNoise> noise;
    for (std::size_t c = 0; c < ch_count; ++c) {
        noise.push_back({TestRandom(7001 + 17 * c), one_pole(500.0, rate), one_pole(1000.0, rate), one_pole(8000.0, rate)});
    }
    ChannelNoise shared{TestRandom(6999), one_pole(500.0, rate), one_pole(1000.0, rate), one_pole(8000.0, rate)};
    OnePole lfe_low = one_pole(100.0, rate), lfe_lower = one_pole(100.0, rate);
    OnePole snare_low = one_pole(2500.0, rate), snare_lower = one_pole(2500.0, rate);
    OnePole crack_low = one_pole(6000.0, rate);

    // Ride partials as rotating phasors (plain arithmetic every sample).
    std::array<double, kRidePartials.size()> ride_re{}, ride_im{}, ride_cos{}, ride_sin{};
    for (std::size_t p = 0; p < kRidePartials.size(); ++p) {
        ride_re[p] = 1.0;
        ride_cos[p] = dm::cos(kTwoPi * kRidePartials[p] / rate);
        ride_sin[p] = dm::sin(kTwoPi * kRidePartials[p] / rate);
    }

    const double kick_decay = decay(6.0), kick_sweep_decay = decay(35.0), click_decay = decay(300.0);
    const double snare_tone_decay = decay(25.0), snare_noise_decay = decay(16.0), hat_decay = decay(90.0);
    const double snare_crack_decay = decay(150.0);
    const double ride_decay = decay(4.0), crash_decay = decay(1.2), bass_decay = decay(5.0);
    const double bass_bright_decay = decay(2.0), keys_decay = decay(3.0), keys_bright_decay = decay(1.5);
    const double lead_bright_decay = decay(4.0);
    double kick_env = 0, kick_sweep = 0, click_env = 0, snare_tone_env = 0, snare_noise_env = 0, hat_env = 0;
    double snare_crack_env = 0;
    double ride_env = 0, crash_env = 0, bass_env = 0, bass_bright = 0, keys_env = 0, keys_bright = 0;
    double lead_bright = 0;
    double kick_phase = 0, snare_phase = 0, bass_phase = 0, lead_phase = 0, vibrato_phase = 0;
    std::array<double, 3> keys_phase{};

    std::array<double, kVoices> voice{};
    for (std::size_t n = 0; n < frames; ++n) {
        const std::uint64_t beat = n / beat_samples;
        const std::uint64_t in_beat = n % beat_samples;
        const double beat_time = static_cast<double>(in_beat) / rate;
        const bool eighth = in_beat == 0 || in_beat == beat_samples / 2;
        if (in_beat == 0) {
            kick_env = 1.0, kick_sweep = 1.0, click_env = 1.0, kick_phase = 0.0;
            ride_env = 1.0, bass_env = 1.0, bass_bright = 1.0, keys_env = 1.0, keys_bright = 1.0, lead_bright = 1.0;
            if (beat % 2 == 1) snare_tone_env = 1.0, snare_noise_env = 1.0, snare_crack_env = 1.0;
            if (beat % 8 == 0) crash_env = 1.0;
        }
        if (eighth) hat_env = in_beat == 0 ? 0.6 : 1.0;  // accents on the off-beats
        for (ChannelNoise& c : noise) c.next();
        shared.next();
        const double attack = std::min(1.0, beat_time * 400.0);  // 2.5 ms

        // Kick: a sine falling from 140 to 45 Hz, with a click at its start.
        kick_phase = wrap(kick_phase + (45.0 + 95.0 * kick_sweep) / rate);
        voice[kKick] = 0.9 * kick_env * dm::sin(kTwoPi * kick_phase) + 0.01 * click_env * shared.bright;
        // Snare on beats 2 and 4: a 185 Hz body, noise (softened above 2.5 kHz)
        // and the crack of its first few milliseconds.
        snare_phase = wrap(snare_phase + 185.0 / rate);
        const double snare_white = shared.random.next_uniform();
        voice[kSnare] = 0.3 * snare_tone_env * dm::sin(kTwoPi * snare_phase) +
                        0.5 * snare_noise_env * snare_lower(snare_low(snare_white)) +
                        0.15 * snare_crack_env * crack_low(snare_white);
        // Closed hi-hat on every eighth note.
        voice[kHat] = 0.02 * hat_env * shared.bright;
        // Ride cymbal on every beat: its partials (its noise is per channel below).
        double ride = 0.0;
        for (std::size_t p = 0; p < kRidePartials.size(); ++p) {
            const double re = ride_re[p] * ride_cos[p] - ride_im[p] * ride_sin[p];
            ride_im[p] = ride_re[p] * ride_sin[p] + ride_im[p] * ride_cos[p];
            ride_re[p] = re;
            ride += ride_im[p];
        }
        voice[kRide] = 0.003 * ride_env * ride;
        // Bass: a plucked tone whose overtones (to 4 kHz) fade faster than it.
        const double bass_f = kBassNotes[beat % 8];
        bass_phase = wrap(bass_phase + bass_f / rate);
        voice[kBass] = 0.5 * attack * (0.35 + 0.65 * bass_env) *
                       harmonic_sum(bass_phase, bass_weight, count_below(bass_f, 4000.0), 0.9 * bass_bright);
        // Keys: the bar's chord struck on every beat, bright overtones to
        // 18 kHz that die away within the beat.
        double keys = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
            const double f = kChords[(beat / 4) % 4][k];
            keys_phase[k] = wrap(keys_phase[k] + f / rate);
            keys += harmonic_sum(keys_phase[k], keys_weight, count_below(f, top_hz), 0.97 * keys_bright);
        }
        voice[kKeys] = 0.11 * attack * keys_env * keys;
        // Lead: a sawtooth with vibrato, resting every fourth beat.
        voice[kLead] = 0.0;
        vibrato_phase = wrap(vibrato_phase + 5.5 / rate);
        if (beat % 4 != 3) {
            const double f = kLeadNotes[beat % 16] * (1.0 + 0.004 * dm::sin(kTwoPi * vibrato_phase));
            lead_phase = wrap(lead_phase + f / rate);
            const double swell = std::min(1.0, beat_time * 60.0);  // 17 ms
            voice[kLead] = 0.09 * swell * (0.8 + 0.2 * lead_bright) *
                           harmonic_sum(lead_phase, lead_weight, count_below(f, top_hz), 1.0);
        }
        const double lfe_feed = lfe_lower(lfe_low(voice[kKick] + voice[kBass]));

        for (std::size_t c = 0; c < ch_count; ++c) {
            double own[kVoices] = {};
            own[kRide] = 0.002 * ride_env * noise[c].bright;
            own[kCrash] = 0.0025 * crash_env * noise[c].bright;
            own[kBed] = 0.5 * (0.6 * shared.bed + 0.8 * noise[c].bed);
            double x = 0.0;
            if (channels == 2) {
                for (int v = 0; v < kVoices; ++v) x += kStereoGains[v][c] * (voice[static_cast<std::size_t>(v)] + own[v]);
            } else if (c == 3) {
                x = 0.9 * lfe_feed;
            } else {
                for (int v = 0; v < kVoices; ++v) x += kSurroundGains[v][c] * (voice[static_cast<std::size_t>(v)] + own[v]);
            }
            out[c][n] = x;
        }

        kick_env *= kick_decay, kick_sweep *= kick_sweep_decay, click_env *= click_decay;
        snare_tone_env *= snare_tone_decay, snare_noise_env *= snare_noise_decay, hat_env *= hat_decay;
        snare_crack_env *= snare_crack_decay;
        ride_env *= ride_decay, crash_env *= crash_decay, bass_env *= bass_decay, bass_bright *= bass_bright_decay;
        keys_env *= keys_decay, keys_bright *= keys_bright_decay, lead_bright *= lead_bright_decay;
        if (in_beat + 1 == beat_samples) {  // keep the phasors on the unit circle
            for (std::size_t p = 0; p < kRidePartials.size(); ++p) {
                const double norm = std::sqrt(ride_re[p] * ride_re[p] + ride_im[p] * ride_im[p]);
                ride_re[p] /= norm;
                ride_im[p] /= norm;
            }
        }
    }

    double largest = 0.0;
    for (const auto& channel : out) {
        for (double v : channel) largest = std::max(largest, std::fabs(v));
    }
    if (largest > 0.0) {
        const double g = peak / largest;
        for (auto& channel : out) {
            for (double& v : channel) v *= g;
        }
    }
    return out;
}

std::vector<std::vector<double>> kick_master_channels(double sample_rate, std::size_t frames, double peak) {
    auto mix = music_mix_channels(sample_rate, 2, frames, 0.3);
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = std::fmod(static_cast<double>(n) / sample_rate, 0.5);
        const double glide = 2.0 * dm::kPi * (55.0 * t + 90.0 * 0.03 * (1.0 - dm::exp(-t / 0.03)));
        const double kick = 0.7 * dm::exp(-t / 0.06) * dm::sin(glide);
        for (auto& channel : mix) channel[n] += kick;
    }
    double largest = 0.0;
    for (const auto& channel : mix) {
        for (double x : channel) largest = std::max(largest, std::fabs(x));
    }
    for (auto& channel : mix) {
        for (double& x : channel) x *= peak / largest;
    }
    return mix;
}

}  // namespace tq::testing
