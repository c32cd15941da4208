// A speech-like test signal: syllables that open with a plosive (a short
// burst low-passed at 8 kHz) and go on with a vowel (a glottal pulse train
// with a gliding pitch through three formant resonators, held below about
// 4 kHz); every second one ends in a fricative (noise in about 3.5-9 kHz)
// over the vowel's tail; pauses between them. Where only the vowels sound,
// the band above 5 kHz holds next to nothing, so whatever a codec puts
// there is its own error. Deterministic (fixed seed, no clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::testing {

// `frames` samples of the signal at `sample_rate`, scaled to the given peak.
std::vector<double> speech_like(double sample_rate, std::size_t frames, double peak, std::uint64_t seed = 2024);

// The same syllables spoken with sibilants and mid-word stops, as a
// sentence has them: every second syllable's fricative is an "s" (noise in
// about 5-11 kHz) that starts within half a millisecond while the vowel is
// still loud, and the other syllables break their vowel with a stop (a
// burst high-passed at 4 kHz). Their onsets reach above 8 kHz while voiced
// sound carries on underneath.
std::vector<double> sibilant_speech(double sample_rate, std::size_t frames, double peak, std::uint64_t seed = 2024);

// Recorded or synthesized speech at another rate (a speech synthesizer's
// 22.05 kHz) brought to 48 kHz: a linear-phase windowed-sinc interpolation
// cut at 0.45 of the input rate.
std::vector<double> interpolate_to_48k(const std::vector<double>& x, double rate);

}  // namespace tq::testing
