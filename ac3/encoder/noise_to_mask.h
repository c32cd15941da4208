// How far a coding's error stands above what its signal masks: the error and
// the signal are cut into short windows and bands, and each window's mask in
// a band comes from the signal's own energy there, spread to neighbouring
// bands (mainly upwards in frequency) and in time (a few milliseconds before
// a sound, tens after it). A pre-echo in the quiet before an onset is heard
// at a level that a loud chord or voiced sound in the same band hides.
#pragma once

#include <array>
#include <cstddef>
#include <vector>


namespace tq::ac3 {

// Windows of 256 samples (5.3 ms, a short block's transform) every 128, in
// 20 bands of a few 187.5 Hz bins each below 1 kHz and about a third of an
// octave above.
inline constexpr std::size_t k_mask_window = 256;
inline constexpr std::size_t k_mask_hop = 128;
inline constexpr std::size_t k_mask_bands = 20;

// Per window, per band: mean-square energy (a full-scale sine filling the
// window gives 0.5).
using BandEnergies = std::vector<std::array<double, k_mask_bands>>;

// The energies of one channel's stretch of whole windows.
BandEnergies band_energies(const std::vector<double>& x);

// The mask a signal's energies cast, per window and band: the largest
// error that its own sound hides there.
BandEnergies masking_threshold(const BandEnergies& signal);

}  // namespace tq::ac3
