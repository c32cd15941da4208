// How much of a coding's error is heard: one distortion D that every coding
// of a frame is judged by. The signal and the error are cut into windows of
// a short block's length (256 samples, 5.3 ms, every 128), on every channel
// on its own. Each window of the signal gets the masking curve the bit
// allocation computes for a block (its A/52 excitation spread upwards in
// frequency by the fast and slow leaks, the knee and the threshold in
// quiet), from the window's own spectrum; the curves then spread in time:
// a sound masks the few milliseconds before it (pre-masking) and the tens
// after it (post-masking). An error over its mask is heard, one above the
// source's band or in silence against the threshold in quiet like any other.
//
// D of a window is 10 log10(1 + the sum over the A/52 bands of the error's
// energy over its mask's), near 0 where all of it is masked and the dB by
// which it stands out where one band dominates; D of a coding is the sum over
// its windows and channels (dB windows). A pre-echo 20 dB over the quiet
// before an onset in two windows weighs as much as noise 1 dB over its mask
// in forty.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace tq::ac3 {

inline constexpr std::size_t k_heard_window = 256;
inline constexpr std::size_t k_heard_hop = 128;
inline constexpr std::size_t k_heard_bands = 50;

// Per window, per A/52 band: energies in the bit allocation's scale (a
// coefficient c counts c squared).
using HeardBands = std::vector<std::array<double, k_heard_bands>>;

// The energy of one channel's stretch of whole windows, band by band.
HeardBands heard_band_energies(const std::vector<double>& x);

// Per window, per band: the largest error energy the signal hides there
// (the bit allocation's masking curve, spread in time; never below the
// threshold in quiet).
HeardBands heard_mask(const HeardBands& signal);

// The mask of every channel of a frame's signal, made once for all the
// codings of the frame.
struct FrameMask {
    std::vector<HeardBands> channels;
};
FrameMask frame_mask(const std::vector<std::vector<double>>& signal);

// D of each window of one channel's error against its mask (dB).
std::vector<double> heard_by_window(const HeardBands& error, const HeardBands& mask);

// D of a coding: every channel's error (as coding_error gives it) against
// the frame's mask, summed over windows and channels. Where the mask was
// made over a longer stretch than the error (the next frame's first samples
// after the frame's span), the error is silent there, and its last samples
// are judged by every window that holds them, as its others are.
double heard_distortion(const std::vector<std::vector<double>>& error, const FrameMask& mask);

}  // namespace tq::ac3
