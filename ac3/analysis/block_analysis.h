// One AC-3 audio block of one frame, for every coded channel: transform
// coefficients, raw exponents and the block-switch decision, extended by the
// later stages (coupling and rematrixing, exponent planning) before packing.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ac3/analysis/coupling_plan.h"
#include "ac3/analysis/exponent_set.h"
#include "ac3/analysis/mdct.h"

namespace tq::ac3 {

struct PcmAudio;

using Exponents256 = std::array<std::uint8_t, 256>;

struct BlockAnalysis {
    // Per coded full-bandwidth channel (AC-3 order): raw exponents 0..24.
    std::vector<Exponents256> exponents;
    // Four A/52 rematrix bands; 1 = coded as sum and difference.
    std::array<std::uint8_t, 4> rematrix_flags{0, 0, 0, 0};
    // Per full-bandwidth channel: the set this block decodes with.
    std::vector<ExponentSet> exponent_sets;
    Coefficients256 cpl_coefficients{};
    std::vector<std::uint8_t> cpl_exponents;
    ExponentSet cpl_exponent_set;
    CouplingCoordinates cpl_coordinates;
    std::array<std::uint8_t, 2> cpl_new_coordinates{1, 1};
    // Per coded full-bandwidth channel; a switched block holds the two short
    // transforms interleaved.
    std::vector<Coefficients256> coefficients;
    std::vector<std::uint8_t> block_switch;
    // The block before this one is coded with short transforms in some
    // channel: this block's long transform overlaps that block's onset.
    bool after_short_block = false;
    bool has_lfe = false;
    std::vector<std::uint8_t> lfe_exponents;
    ExponentSet lfe_exponent_set;
    Coefficients256 lfe_coefficients{};

    BlockAnalysis() = default;
    BlockAnalysis(BlockAnalysis&&) = default;
    BlockAnalysis& operator=(BlockAnalysis&&) = default;

private:
    // Blocks are large and never copied by accident: copy_analysis copies
    // one, every field, into a new block or over an existing one.
    BlockAnalysis(const BlockAnalysis&) = default;
    BlockAnalysis& operator=(const BlockAnalysis&) = default;
    friend BlockAnalysis copy_analysis(const BlockAnalysis& block);
    friend void copy_analysis(const BlockAnalysis& block, BlockAnalysis& into);
};

// Whether any channel of the block uses the two short transforms.
inline bool has_short_transforms(const BlockAnalysis& block) {
    return std::any_of(block.block_switch.begin(), block.block_switch.end(), [](std::uint8_t f) { return f != 0; });
}

// Whether the block holds an onset or follows one: short transforms in some
// channel, or the block before had them.
inline bool is_around_onset(const BlockAnalysis& block) {
    return has_short_transforms(block) || block.after_short_block;
}

// The input channels coded at full bandwidth, in AC-3 order (the LFE left
// out); throws for a layout the encoder does not code.
std::vector<unsigned> full_bandwidth_channels(const PcmAudio& audio);

// Sample frames first .. first + count - 1 of one input channel as doubles,
// zeros outside the audio.
void gather_frames(const PcmAudio& audio, std::int64_t first, std::size_t count, unsigned input_channel, double* out);

// Analyses block `block_index` of the audio: sample frames 256 (b - 1) up to
// 256 (b + 1), zeros outside the audio. Mono, stereo or canonical 5.1 only.
BlockAnalysis analyse_block(const PcmAudio& audio, std::uint64_t block_index, bool block_switching,
                            bool hierarchical_detector);

// Blocks first_block .. first_block + 5 with the long transform in every
// channel, into `blocks` (fresh ones), and the detectors' flags for each in
// `detected` (per
// full-bandwidth channel, 1 where a transient fires; all 0 where `detect` is
// false): a frame coded both long and with its short blocks starts both
// codings from this one analysis. The detectors see each block as
// analyse_block's do.
void analyse_blocks_long(const PcmAudio& audio, std::uint64_t first_block, bool detect, bool hierarchical_detector,
                         std::array<BlockAnalysis, 6>& blocks, std::array<std::vector<std::uint8_t>, 6>& detected);

// A copy of a block's analysis, every field.
BlockAnalysis copy_analysis(const BlockAnalysis& block);
// The same over `into`, whose vectors keep their storage where it is large
// enough: a frame's trial copies blocks into the ones it coded the frame
// before with.
void copy_analysis(const BlockAnalysis& block, BlockAnalysis& into);

// Codes one full-bandwidth channel (AC-3 order) of block `block_index` with
// the two short transforms or the long one: its coefficients and exponents
// from the block's samples again.
void set_transform(BlockAnalysis& block, const PcmAudio& audio, std::uint64_t block_index, std::size_t channel,
                   bool short_pair);

// The first block of a stream (`block_index` its block in the audio), where every channel's
// previous block is silence: where all its full-bandwidth channels share one
// transform, the last of them takes the other one. FFmpeg's decoder, at the
// first block of a stream whose channels' transforms differ, rebuilds the
// overlap it carries from the previous block for the channels after the
// first, where the standard's synthesis keeps every channel's own (stereo:
// R overlaps with L's previous block; 5.1: R's decode leaves the standard's
// first): those channels lose a block (music in 5.1 at 448 kbit/s up to
// 72 dB of a 12 ms window). At the stream's first block that overlap is
// silence in every channel, so nothing is lost, and channels may switch on
// their own from then on. The block's own output is the decoder's start-up
// delay.
void prime_mixed_transforms(BlockAnalysis& first_block, const PcmAudio& audio, std::uint64_t block_index);

// Raw exponents: -e for |c| = m 2^e, m in [0.5, 1), limited to 0..24; zero,
// denormal and NaN coefficients get 24.
Exponents256 extract_exponents(const Coefficients256& coefficients);

// A/52 gain range code (0..3) of the peak of 512 samples.
std::uint8_t gain_range_code(std::span<const double, 512> samples);

}  // namespace tq::ac3
