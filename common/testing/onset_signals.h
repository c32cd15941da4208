// Onset test signals for judging a lossy encoder's pre-echo as a listener
// would: sharp sounds over quiet beds, 56 onsets a signal, each at another
// position inside its 256-sample audio block (0 to 255 samples in) and over
// every block of a 1536-sample frame. Clicks (decaying noise) over a noise
// bed, a drum kit over a pad, castanet-like attacks over a held chord; and a
// 5.1 variant whose surrounds sound 10 ms after the fronts, so that each
// channel has onsets of its own. Plain arithmetic, det_math and fixed seeds:
// the same samples on every processor. 48 kHz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::testing {

inline constexpr std::size_t kOnsetCount = 56;
inline constexpr std::size_t kOnsetLfe = 3;  // WAVE order L R C LFE Ls Rs: the LFE stays silent

struct OnsetSignal {
    std::vector<std::vector<double>> planar;  // one vector per channel, WAVE order
    std::vector<std::size_t> onsets;          // sample index of each onset in the fronts
    std::vector<std::size_t> channel_delay;   // per channel, its onsets come this many samples later
    // Channel `ch`'s onset k.
    std::size_t onset(std::size_t ch, std::size_t k) const { return onsets[k] + channel_delay[ch]; }
};

// Silent channels with the onsets placed: onset k lies (149 k) mod 256
// samples into block 8 + 11 k (11 mod 6: the onsets visit every block of a
// frame), 2816 samples apart.
OnsetSignal place_onsets(int channels);

// Castanet-like attacks: bursts of 1-9 kHz noise peaking near -5 dBFS,
// 0.3 ms attack, about 12 ms of decay, over a held chord at -35 dBFS (G
// major, four notes) in every full-bandwidth channel.
OnsetSignal castanets_over_chord(int channels);

// Clicks: full-band noise from -1 dBFS decaying over about 8 ms (time
// constant 8 ms), over a pink-noise bed at `bed_dbfs` RMS (its own noise in
// each channel).
OnsetSignal clicks_over_bed(int channels, double bed_dbfs);

// A drum kit, one hit an onset in turn: kick (a sine falling from 150 to
// 50 Hz with a beater click), snare (a 190 Hz body under 1-10 kHz noise),
// closed hi-hat (6-16 kHz noise, 2 ms decay) and tom (110 to 85 Hz), each
// peaking near -3 dBFS in its loudest channel, over a pad (a minor chord of
// soft sawtooth-like tones) at -42 dBFS RMS.
OnsetSignal drum_kit_over_pad(int channels);

// The surrounds (channels 4 and 5 of six) moved `samples` later (their
// first samples silent, their last ones dropped); their onsets follow.
void delay_surrounds(OnsetSignal& signal, std::size_t samples);
void delay_surrounds(std::vector<std::vector<double>>& planar, std::size_t samples);

// A source's gain in each full-bandwidth channel (the LFE gets nothing):
// stereo 1.0, 0.7; 5.1 1.0, 0.7, 0.5, 0, 0.35, 0.25.
double onset_pan_gain(int channels, std::size_t ch);

// White noise through a windowed-sinc (Blackman, 127 taps) band-pass at
// 48 kHz, scaled to the given peak (low_hz 0: a low-pass).
std::vector<double> band_noise(std::size_t frames, double peak, double low_hz, double high_hz, std::uint64_t seed);

// A signal through the same windowed-sinc band-pass with `taps` taps (odd),
// centred, so its output lines up with its input.
std::vector<double> band_filtered(const std::vector<double>& x, double low_hz, double high_hz, int taps);

}  // namespace tq::testing
