#include "testing/music_signal.h"

#include <algorithm>
#include <cmath>

namespace tq::testing {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kBeatSeconds = 0.5;   // 120 beats a minute
constexpr double kBarSeconds = 2.0;    // four beats
constexpr double kQuietEvery = 30.0;   // a quiet passage every half minute...
constexpr double kQuietLength = 4.0;   // ...lasting this long

// Bass line and melody, one note a beat, as frequencies in Hz.
constexpr double kBassNotes[8] = {55.0, 55.0, 73.42, 82.41, 65.41, 65.41, 49.0, 61.74};
constexpr double kLeadNotes[16] = {440.0, 523.25, 659.26, 587.33, 523.25, 440.0, 392.0, 440.0,
                                   493.88, 587.33, 698.46, 659.26, 587.33, 493.88, 440.0, 329.63};
// Pad chords, one a bar.
constexpr double kChords[4][3] = {
    {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}, {164.81, 207.65, 246.94}};

double wrap(double phase) { return phase - std::floor(phase); }

}  // namespace

MusicSignal::MusicSignal(double sample_rate, int channels) : rate_(sample_rate), channels_(channels) {
    kick_pan_ = pan_at(0.5, 0.0);
    snare_pan_ = pan_at(0.6, 0.1);
    hat_pan_ = pan_at(0.2, 0.1);
    bass_pan_ = pan_at(0.5, 0.0);
    lead_pan_ = pan_at(0.35, 0.2);
}

// Equal-power placement between the first two channels (left, right); the
// other channels (centre, surrounds, LFE) get a share that depends on the
// position, so a surround input carries different mixes everywhere.
MusicSignal::Pan MusicSignal::pan_at(double position, double width) const {
    Pan pan;
    pan.gain.assign(static_cast<std::size_t>(channels_), 0.0);
    const double angle = position * kTwoPi / 4.0;
    if (channels_ == 1) {
        pan.gain[0] = 1.0;
        return pan;
    }
    pan.gain[0] = std::cos(angle);
    pan.gain[1] = std::sin(angle);
    for (int c = 2; c < channels_; ++c) {
        pan.gain[static_cast<std::size_t>(c)] = (0.3 + width) * (1.0 - std::fabs(position - 0.5)) / c;
    }
    return pan;
}

void MusicSignal::next_frame(std::vector<double>& frame) {
    frame.assign(static_cast<std::size_t>(channels_), 0.0);
    const double t = static_cast<double>(n_++) / rate_;
    const double beat_time = std::fmod(t, kBeatSeconds);
    const auto beat = static_cast<std::uint64_t>(t / kBeatSeconds);
    const double bar_time = std::fmod(t, kBarSeconds);
    const auto bar = static_cast<std::uint64_t>(t / kBarSeconds);

    // Kick on every beat: a falling sine with a fast decay.
    const double kick_freq = 50.0 + 100.0 * std::exp(-beat_time * 30.0);
    kick_phase_ = beat == last_beat_ ? wrap(kick_phase_ + kick_freq / rate_) : 0.0;
    last_beat_ = beat;
    const double kick = 0.5 * std::exp(-beat_time * 9.0) * std::sin(kTwoPi * kick_phase_);

    // Snare on beats 2 and 4: noise and a short tone.
    double snare = 0.0;
    const double noise = random_.next_uniform();
    if (beat % 2 == 1) {
        snare_tone_ = wrap(snare_tone_ + 185.0 / rate_);
        const double env = std::exp(-beat_time * 18.0);
        snare = env * (0.25 * noise + 0.12 * std::sin(kTwoPi * snare_tone_));
    }

    // Hi-hat on every eighth note: differentiated noise, very short.
    const double eighth_time = std::fmod(t, kBeatSeconds / 2.0);
    const double hat_noise = noise - hat_last_;
    hat_last_ = noise;
    const double hat = 0.08 * std::exp(-eighth_time * 60.0) * hat_noise;

    // Bass: five harmonics with a plucked envelope.
    bass_phase_ = wrap(bass_phase_ + kBassNotes[beat % 8] / rate_);
    double bass = 0.0;
    for (int h = 1; h <= 5; ++h) bass += std::sin(kTwoPi * bass_phase_ * h) / (h * h);
    bass *= 0.22 * (0.4 + 0.6 * std::exp(-beat_time * 4.0));

    // Lead: vibrato, bright attack dying to a softer tone, a rest every fourth beat.
    double lead = 0.0;
    if (beat % 4 != 3) {
        vibrato_phase_ = wrap(vibrato_phase_ + 5.5 / rate_);
        const double freq = kLeadNotes[beat % 16] * (1.0 + 0.004 * std::sin(kTwoPi * vibrato_phase_));
        lead_phase_ = wrap(lead_phase_ + freq / rate_);
        const double bright = std::exp(-beat_time * 8.0);
        const double attack = std::min(1.0, beat_time * 200.0);
        lead = 0.16 * attack * std::exp(-beat_time * 2.0) *
               (std::sin(kTwoPi * lead_phase_) + bright * 0.5 * std::sin(kTwoPi * 3.0 * lead_phase_) +
                bright * 0.25 * std::sin(kTwoPi * 5.0 * lead_phase_));
    }

    // Pad: a chord a bar, slow swell, slightly detuned between left and right.
    const double pad_env = std::sin(kTwoPi * 0.5 * bar_time / kBarSeconds);
    double pad_left = 0.0, pad_right = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double f = kChords[bar % 4][k];
        pad_phase_[k] = wrap(pad_phase_[k] + f / rate_);
        pad_phase_right_[k] = wrap(pad_phase_right_[k] + f * 1.003 / rate_);
        pad_left += std::sin(kTwoPi * pad_phase_[k]);
        pad_right += std::sin(kTwoPi * pad_phase_right_[k]);
    }
    pad_left *= 0.05 * pad_env;
    pad_right *= 0.05 * pad_env;

    // Quiet passages: fade to -40 dB and back.
    const double in_cycle = std::fmod(t, kQuietEvery);
    double level = 1.0;
    if (in_cycle > kQuietEvery - kQuietLength) {
        const double x = (in_cycle - (kQuietEvery - kQuietLength)) / kQuietLength;  // 0..1
        level = 1.0 - 0.99 * std::sin(kTwoPi * 0.5 * x);
    }

    for (int c = 0; c < channels_; ++c) {
        const auto i = static_cast<std::size_t>(c);
        double x = kick * kick_pan_.gain[i] + snare * snare_pan_.gain[i] + hat * hat_pan_.gain[i] +
                   bass * bass_pan_.gain[i] + lead * lead_pan_.gain[i];
        x += c == 0 ? pad_left : c == 1 ? pad_right : 0.3 * (pad_left + pad_right);
        frame[i] = std::clamp(level * x, -1.0, 1.0);
    }
}

}  // namespace tq::testing

namespace tq::testing {

std::vector<std::vector<double>> music_channels(double sample_rate, int channels, std::size_t frames) {
    MusicSignal music(sample_rate, channels);
    std::vector<std::vector<double>> planar(static_cast<std::size_t>(channels), std::vector<double>(frames));
    std::vector<double> frame;
    for (std::size_t n = 0; n < frames; ++n) {
        music.next_frame(frame);
        for (std::size_t c = 0; c < planar.size(); ++c) planar[c][n] = frame[c];
    }
    return planar;
}

}  // namespace tq::testing
