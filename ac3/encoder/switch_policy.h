// Whether a frame's short blocks pay for themselves, from the codings the
// switch trial makes (switch_trial.h): the frame coded with the short blocks
// its transient detectors chose, and the same frame coded long (the short
// blocks may be coded more than one way: keep_coding chooses among them).
// The short blocks are kept only where they take a clear pre-echo out before
// their onset, leave no window there worse than the long coding's worst, and
// cost nothing a listener would notice elsewhere in the frame (no window or
// band markedly worse than the long coding), or where the
// pre-echo they take out is, to the signal it is heard against, clearly the
// larger error. The limits are set in dB in switch_policy.cpp. Where the
// only limit the short blocks break is the top band's (15-20 kHz), the ear
// judges that band instead (top_band_heard_better).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ac3/analysis/mdct.h"
#include "ac3/encoder/noise_to_mask.h"

namespace tq::ac3 {

// Sounds per full-bandwidth channel over the same span: a coding's error or
// the signal it is heard against (as coding_error and frame_signal give
// them).
using Sounds = std::vector<std::vector<double>>;

// Where the encoder already holds them, the long transforms of a sound's six
// block stretches: per block, per channel, the coefficients of samples
// 256 b .. 256 b + 511, or null where they must be made. The limits read a
// sound's band energies from such transforms; those given stand in for the
// limits' own quicker transform (mdct_long_quick), equal to it to rounding.
// For the signal they are the long coding's analysis (mdct_long_fast); for
// a coding's error, the error of each block coded with the long transform
// as coefficients: the transforms of a frame's blocks, long and short, are
// orthogonal, so the long transform of the synthesized error over such a
// block's stretch is that block's own error again, whatever its neighbours
// carry.
using BlockTransforms = std::array<std::vector<const Coefficients256*>, 6>;

// From the two codings' errors and the signal. Whether a pre-echo is taken
// out and the bands are heard over the channels together (their
// energies summed: an onset's pre-echo in one channel weighs against what
// its short blocks cost the others); each channel's windows are heard on
// their own, since a mix of channels hides a window that one of them loses.
// `last_short_block` (0-5) is the last block of the span's six with short
// transforms in any channel: the pre-echo is judged up to its onset.
bool short_blocks_pay(const Sounds& short_error, const Sounds& long_error, const Sounds& signal,
                      std::size_t last_short_block);

// A frame's long coding and signal, and the short codings judged against
// them, as the limits hear them: what the judgements weigh of each sound is
// made once, for whichever asks for it first. The sounds are kept by
// reference and must outlive it.
class FrameHearing {
public:
    // The transforms, where given (BlockTransforms), must outlive it.
    FrameHearing(const Sounds& long_error, const Sounds& signal, std::size_t last_short_block,
                 const BlockTransforms* signal_transforms = nullptr,
                 const BlockTransforms* long_error_transforms = nullptr);
    ~FrameHearing();
    FrameHearing(const FrameHearing&) = delete;
    FrameHearing& operator=(const FrameHearing&) = delete;

    // Hears another frame, as a FrameHearing made for it would, over the
    // storage of what this one made (the encoder hears frame after frame
    // in one).
    void hear(const Sounds& long_error, const Sounds& signal, std::size_t last_short_block,
              const BlockTransforms* signal_transforms = nullptr, const BlockTransforms* long_error_transforms = nullptr);

    // A short coding's error (an empty one stands for a coding the frame
    // was not given) and, where given, its transforms; its index.
    std::size_t add(const Sounds& short_error, const BlockTransforms* transforms = nullptr);
    // Per channel, whether the coding's short blocks take something out
    // of that channel's windows before their onset: some window there
    // gains at least the least window gain, and the worst there is no
    // louder than the long coding's by more than the most rise (the first
    // of the limits short_blocks_pay weighs).
    std::vector<bool> channels_take_something_out(std::size_t coding);
    // keep_coding over the codings added.
    std::optional<std::size_t> keep();

private:
    struct Heard;
    std::unique_ptr<Heard> heard_;
    std::size_t last_short_block_;
};

// Of the short codings that pay for themselves against the long one
// (short_blocks_pay), the one whose worst window before the onset (error to
// signal, as the decision weighs it) is quietest, the first of them where
// two are equal; none (the long coding) where none pays. An empty error
// stands for a coding the frame was not given.
// `signal_transforms`, where given, holds the signal's (BlockTransforms).
std::optional<std::size_t> keep_coding(std::span<const Sounds> short_errors, const Sounds& long_error,
                                       const Sounds& signal, std::size_t last_short_block,
                                       const BlockTransforms* signal_transforms = nullptr);

// Whether the long coding's worst noise-to-mask ratio, over every
// full-bandwidth channel, window and band, is a clearly audible pre-echo:
// top_band_heard_better's first condition, which needs no short coding.
bool long_pre_echo_audible(const std::vector<BandEnergies>& long_error, const std::vector<BandEnergies>& mask);

// Whether the short coding is heard better where the top band's limit
// alone stands against it, from the two codings' error energies and the
// signal's mask (noise_to_mask.h), per full-bandwidth channel, window and
// band: the long coding's worst noise-to-mask ratio is a clearly audible
// pre-echo, the short coding brings it well down, and wherever the short
// coding's error in 15.9-20.1 kHz is larger than the long coding's it stays
// masked.
bool top_band_heard_better(const std::vector<BandEnergies>& short_error, const std::vector<BandEnergies>& long_error,
                           const std::vector<BandEnergies>& mask);

}  // namespace tq::ac3
