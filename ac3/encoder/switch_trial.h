// What a frame coded more than one way is judged on. The transient
// detectors propose short blocks; the frame is then coded with them and all
// long (and, where its onset follows quiet or reaches past the coded
// bandwidth, with them coded other ways too), and each coding's error is
// heard through a decoder's synthesis against the frame's input
// (switch_policy.h decides between them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/input/pcm_audio.h"
#include "ac3/packing/decoded_spectrum.h"
#include "ac3/packing/frame_packer.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {

// Samples a frame's coding reaches: its blocks' windows cover the 256 sample
// frames before the frame and its own 1536.
inline constexpr std::size_t k_trial_span = 1792;

// Per block, per full-bandwidth channel: the coefficients as analysed,
// before coupling and rematrixing.
using AnalysedSpectrum = FrameSpectrum;

// The error the frame's coding adds to each full-bandwidth channel's decoded
// output over the k_trial_span samples (this frame's blocks only: the
// neighbouring frames' errors are left out).
std::vector<std::vector<double>> coding_error(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                              std::uint32_t fbw_channels, bool lfe_on, const FittedFrame& frame,
                                              const AnalysedSpectrum& analysed);
// Per block, per full-bandwidth channel: a coding's error as coefficients,
// decoded less analysed (in one piece: block b's channel ch at
// b * channels + ch).
struct CoefficientErrors {
    std::uint32_t channels = 0;
    std::vector<Coefficients256> values;

    Coefficients256& at(std::size_t block, std::size_t channel) { return values[block * channels + channel]; }
    const Coefficients256& at(std::size_t block, std::size_t channel) const {
        return values[block * channels + channel];
    }
};

// The same from the frame's allocation as its SNR fit made it; where
// `coefficient_errors` is given, it gets the error of every block as
// coefficients too (as the synthesis reads them).
std::vector<std::vector<double>> coding_error(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                              std::uint32_t fbw_channels, bool lfe_on, const FittedFrame& frame,
                                              const AnalysedSpectrum& analysed, const FrameAllocation& allocation,
                                              CoefficientErrors* coefficient_errors = nullptr);
// The same into `error` and `coefficient_errors`, every value written over
// what they held (their storage kept: the trial reuses them frame after
// frame).
void coding_error(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels,
                  bool lfe_on, const FittedFrame& frame, const AnalysedSpectrum& analysed,
                  const FrameAllocation& allocation, std::vector<std::vector<double>>& error,
                  CoefficientErrors* coefficient_errors = nullptr);

// Whether the onset reaches past the frame's coded bandwidth: the content
// of the blocks with short transforms and the blocks after them, over the
// full-bandwidth channels, above each channel's coded end (`plan.endmant`)
// is within k_onset_content_above_end_db of their whole content. Only then
// can short runs coded to the top (ShortRunEnd) take a heard share out of
// the quiet before the onset.
bool onset_reaches_past_the_end(std::span<const BlockAnalysis> blocks, const AnalysedSpectrum& analysed,
                                const FramePlan& plan, std::uint32_t fbw_channels);

// Whether the frame's onset follows quiet: the 256 samples before the first
// block with short transforms hold, over the full-bandwidth channels, at
// least k_quiet_before_onset_db less energy than that block and the one after
// it (`signal` as frame_signal gives it). Only then is the frame also coded
// with its onset paid for by its other blocks (OnsetSteps::paid_by_the_frame).
bool onset_follows_quiet(std::span<const BlockAnalysis> blocks, const std::vector<std::vector<double>>& signal);
// The same for an onset in the signal's 256-sample stretch `stretch` (the
// first stretch the signal's first 256 samples).
bool onset_follows_quiet(const std::vector<std::vector<double>>& signal, std::size_t stretch);

// The blocks, none itself around the onset, whose samples hold at least the
// energy of the loudest block around the onset less k_as_loud_as_onset_db:
// where the frame pays for its onset, they code as finely as it
// (FramePlan::as_loud_as_onset). None where no block is left to pay for the
// onset (one away from it, under that line, its window not silent): the
// frame has nothing to pay with.
std::optional<std::array<bool, 6>> blocks_as_loud_as_the_onset(std::span<const BlockAnalysis> blocks,
                                                               const std::vector<std::vector<double>>& signal);

// The input the errors are heard against: each full-bandwidth channel's
// `span` samples from the frame's first block window on (zeros outside the
// audio).
std::vector<std::vector<double>> frame_signal(const PcmAudio& audio, std::uint64_t first_block,
                                              std::size_t span = k_trial_span);
// The same over `signal`, every sample written (its storage kept).
void frame_signal(const PcmAudio& audio, std::uint64_t first_block, std::vector<std::vector<double>>& signal);

// What the heard distortion hears a frame's coding against: the frame's
// span, then 256 samples of silence. The frame's last transform ends where
// the next frame begins, and its error there is judged by the two windows
// that hold it, as the error anywhere else in the frame is. A streamed frame
// is coded from its span alone (the writer holds no samples after it), so
// the whole-file path, which could see the next frame's samples, does not
// look either: both code every frame alike.
inline constexpr std::size_t k_heard_span = k_trial_span + 256;

}  // namespace tq::ac3
