// Per-frame planning after block analysis and coupling: how far up each
// channel is coded, the fine SNR bias between channels, and which exponent
// strategy each channel uses in each block, with the exponent sets to send.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/analysis/coupling_plan.h"
#include "ac3/analysis/exponent_set.h"

namespace tq::ac3 {

struct ExponentChoice {
    ExponentSet set;
    std::uint32_t cost_bits = 0xFFFFFFFFu;
};

struct FramePlan {
    std::vector<std::uint32_t> endmant;   // per full-bandwidth channel: one past the last coded coefficient
    std::vector<std::uint8_t> chbwcod;    // (endmant - 73) / 3; 0 and not sent when coupled
    std::vector<std::uint8_t> fine_snr;   // per full-bandwidth channel, then the LFE
    std::array<std::vector<std::uint8_t>, 6> exponent_strategies;  // per block, per channel: 0 reuse, 1..3
    std::vector<double> flatness;         // per full-bandwidth channel, 0..1
    CouplingPlan coupling;
    std::uint8_t cpl_fine_snr = 4;
    std::uint8_t cpl_fast_leak = 3;
    std::uint8_t cpl_slow_leak = 3;
    // Per block: where the frame pays for its onset with the rest of its
    // blocks (OnsetSteps::paid_by_the_frame), the blocks about as loud as
    // the onset or louder, which code as finely as the blocks around it
    // instead of paying (blocks_as_loud_as_the_onset).
    std::array<bool, 6> as_loud_as_onset{};
};

// The chbwcod that codes a full-bandwidth channel up to `endmant` (73 + 3j).
inline std::uint8_t chbwcod_for_end(std::uint32_t endmant) { return static_cast<std::uint8_t>((endmant - 73) / 3); }

// Six blocks of one frame in, the frame's plan out (strategies not yet set).
FramePlan plan_bandwidth(std::span<const BlockAnalysis> blocks, std::uint32_t bitrate_kbps,
                         std::uint32_t fbw_channels, bool lfe_on, const CouplingPlan& coupling_plan);
// The same over `plan` (another coding's, or another frame's), its vectors'
// storage kept: every field as a new plan would have it. `coupling_plan` is
// not `plan.coupling` itself.
void plan_bandwidth(std::span<const BlockAnalysis> blocks, std::uint32_t bitrate_kbps, std::uint32_t fbw_channels,
                    bool lfe_on, const CouplingPlan& coupling_plan, FramePlan& plan);

// How far runs of short blocks, and the block after one, are coded. The
// two short transforms of a switched block meet at a hard edge in its
// middle, so whatever sound crosses that point gives both a spectrum that
// runs flat to the top; coded only to the frame's bandwidth, the missing
// part returns as an error burst over the block.
enum class ShortRunEnd {
    // To coefficient 253 where the rate affords each channel its full
    // bandwidth, to the rate's cap below it.
    by_rate,
    // To coefficient 253 at any rate (the frame encoder's other coding where
    // short_run_end_is_a_choice).
    top,
};

// Whether the best end for short runs depends on the onset at this rate:
// where the rate caps each channel's bandwidth below full but above its
// lowest (more than 48 and under 144 kbit/s a channel), a frame's short
// runs coded to the top take an abrupt onset's content above the cap out of
// the quiet before it, or cost its blocks more precision than that gains,
// onset by onset. At full-bandwidth rates the two ends are the same; at the
// lowest bandwidth the exponents up to 20 kHz take a share of each
// channel's bits its blocks cannot spare.
bool short_run_end_is_a_choice(std::uint32_t bitrate_kbps, std::uint32_t fbw_channels);

// The runs of exponents a frame's plans have weighed, with the strategy each
// costs least with: a run that another plan of the frame weighs again (the
// same smallest exponents up to the same coded end, the same transform,
// length, fine offset and strategies to weigh: the blocks before an onset,
// planned for the frame's short codings) takes its strategy and cost from
// here instead of weighing the strategies again. The same choice either way.
class WeighedRuns {
public:
    struct Run {
        std::array<std::uint8_t, 256> minimum;
        std::uint32_t end;
        std::uint32_t blocks;
        std::uint8_t fine_snr;
        std::uint8_t strategies;  // the strategies weighed, one bit each
        std::uint32_t cost_bits;
        std::uint8_t strategy;
    };
    const Run* find(const std::array<std::uint8_t, 256>& minimum, std::uint32_t end, std::uint32_t blocks,
                    std::uint8_t fine_snr, std::uint8_t strategies) const;
    void add(const Run& run) { runs_.push_back(run); }
    // Forgets every run (for the next frame), its storage kept.
    void clear() { runs_.clear(); }

private:
    std::vector<Run> runs_;
};

// Chooses the exponent strategies and writes the exponent sets into the blocks.
// With `separate_short_blocks` (the normal plan) runs of shared exponents
// never mix long and short blocks, and runs of short blocks end at
// `short_run_end`; without it (the cheapest plan, for a frame that does not
// fit otherwise) a run may span a switch and every run ends at the frame's
// bandwidth.
// `weighed`, where given, serves and keeps the runs' costs (WeighedRuns).
void plan_frame_exponents(std::span<BlockAnalysis> blocks, FramePlan& plan, std::uint32_t fbw_channels, bool lfe_on,
                          bool exponent_adaptation, std::uint32_t bitrate_kbps, bool separate_short_blocks = true,
                          ShortRunEnd short_run_end = ShortRunEnd::by_rate, WeighedRuns* weighed = nullptr);

// The cheapest set for channel `channel` over blocks first_block..end_block-1.
ExponentChoice choose_exponent_set(std::span<const BlockAnalysis> blocks, std::uint32_t channel,
                                   std::uint32_t first_block, std::uint32_t end_block, const FramePlan& plan);

}  // namespace tq::ac3
