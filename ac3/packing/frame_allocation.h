// The bit allocation of one frame across the SNR fit: the masking curve of
// every exponent set the frame sends is computed once, and each coarse SNR
// offset tried then only compares exponents with the offset curves. The fit
// chooses the frame's coarse offset; the blocks around an onset (a block
// with short transforms, the block after it, and any block the plan marks
// `as_loud_as_onset`) may code theirs a few steps finer
// (set_onset_finer_steps).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ac3/alloc/bit_allocation.h"
#include "ac3/analysis/block_analysis.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {

class FrameAllocation {
public:
    FrameAllocation(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels,
                    bool lfe_on);
    // The same, taking from `earlier` (another coding of the same frame)
    // every curve whose exponents it already has (the same range, values and
    // coupling leaks) with its band counts, and the tallies its fit kept
    // where the fine offset is the same too: the same allocation, made
    // without computing those curves again.
    FrameAllocation(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels,
                    bool lfe_on, const FrameAllocation* earlier);
    // The allocation of other blocks or another plan made over this one's
    // storage: the same as one made anew (`earlier`, where given, another
    // allocation than this one). The trial codes frame after frame in the
    // same allocations.
    void remake(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels, bool lfe_on,
                const FrameAllocation* earlier);

    // The baps of block `block` in A/52 mantissa order (each full-bandwidth
    // channel, the coupling channel after the first, then the LFE), each over
    // the channel's whole exponent vector with zeros outside its coded range.
    // A channel that reuses its exponents gets the baps of the block that
    // sent them (same exponents, same offsets).
    std::vector<std::vector<std::uint8_t>> block_baps(std::uint32_t block, std::uint8_t csnroffst) const;

    // The same into fixed rows of 256 (zeros past each channel's exponents),
    // the blocks around an onset coding `onset_finer_steps` finer whatever
    // the steps set here; returns the number of rows. A decoder of the frame
    // reads the baps so without copying the allocation. Each row remembers
    // the curve and offset it holds, and a row whose next block reads the
    // same (a channel reusing its exponents at the same offset) is left as
    // it is.
    struct BapRows {
        std::array<std::array<std::uint8_t, 256>, 7> row;
        std::array<std::uint32_t, 7> holds;  // curve * 64 + offset, or k_no_baps

        static constexpr std::uint32_t k_no_baps = 0xFFFFFFFFu;
        BapRows() { holds.fill(k_no_baps); }
    };
    std::size_t block_baps(std::uint32_t block, std::uint8_t csnroffst, std::uint8_t onset_finer_steps,
                           BapRows& rows) const;

    // The mantissa bits of all six blocks. Each curve's tally at each coarse
    // offset is kept: the fit asks for the same ones again as it tries the
    // steps around an onset.
    std::uint32_t mantissa_bits(std::uint8_t csnroffst);

    // Marks again which blocks are around an onset, after the plan's
    // `as_loud_as_onset` changed: the same as an allocation made afresh for
    // the blocks, whose exponents are as they were (the curves and the
    // tallies kept serve again).
    void mark_onset_blocks(std::span<const BlockAnalysis> blocks, const FramePlan& plan);

    // Whether any block is one around an onset.
    bool has_onset_blocks() const;

    // The steps the blocks around an onset code finer than the frame's
    // offset (0 at first).
    void set_onset_finer_steps(std::uint8_t steps);

    // The coarse SNR offset block `block` codes with where the frame's is
    // `csnroffst`.
    std::uint8_t block_csnroffst(std::uint32_t block, std::uint8_t csnroffst) const;

    // Whether block `block` sends its SNR offsets (block 0, and wherever the
    // step above the frame's offset differs from the block before's).
    bool sends_snr_offsets(std::uint32_t block) const;

private:
    struct Channel {
        std::uint8_t fine_snr = 0;
        std::array<std::uint32_t, 6> curve_of_block{};  // index into curves_ of the set each block uses
    };
    // What a curve is computed from besides its exponents.
    struct CurveKind {
        bool coupled = false;
        std::uint8_t fast_leak = 0;
        std::uint8_t slow_leak = 0;
        bool operator==(const CurveKind&) const = default;
    };
    // The curve of `earlier` made from the same inputs, if any.
    std::optional<std::uint32_t> same_curve(std::span<const std::uint8_t> exponents, std::uint32_t start,
                                            std::uint32_t end, const CurveKind& kind) const;

    std::vector<MaskingCurve> curves_;
    std::vector<CurveKind> curve_kinds_;
    std::vector<BandExponentCounts> counts_;  // each curve's exponents by band, for the fit's tallies
    // Per curve, its tally at each coarse offset (64 a curve), and a bit per
    // offset set once that tally is made.
    std::vector<MantissaTally> tallies_;
    std::vector<std::uint64_t> tallied_;
    std::vector<std::uint8_t> curve_fine_snr_;
    std::vector<Channel> channels_;
    std::array<bool, 6> near_onset_{};
    std::array<std::uint8_t, 6> finer_{};  // coarse steps above the frame's offset, per block
};

}  // namespace tq::ac3
