/*
 * Builds one frame's bit allocation. remake computes a masking curve for each exponent set sent,
 * or copies it from `earlier`, and records in each channel which curve every block uses.
 * block_baps turns those curves into bap rows, and mantissa_bits sums the mantissa bits of all six
 * blocks, keeping each curve's tally at each offset. Each block's offset is the frame's offset
 * plus finer_, and finer_ is set from near_onset_. So mark_onset_blocks must run before
 * set_onset_finer_steps, and remake resets the steps to 0.
 */
#include "ac3/packing/frame_allocation.h"

#include <algorithm>

namespace tq::ac3 {
namespace {

// Coarse offsets run 0..63, which is why each curve keeps 64 tallies and a 64-bit mask marking
// which of them are made.
constexpr std::uint8_t k_most_csnroffst = 63;

}  // namespace

FrameAllocation::FrameAllocation(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                 std::uint32_t fbw_channels, bool lfe_on)
    : FrameAllocation(blocks, plan, fbw_channels, lfe_on, nullptr) {}

FrameAllocation::FrameAllocation(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                 std::uint32_t fbw_channels, bool lfe_on, const FrameAllocation* earlier) {
    remake(blocks, plan, fbw_channels, lfe_on, earlier);
}

void FrameAllocation::remake(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                             std::uint32_t fbw_channels, bool lfe_on, const FrameAllocation* earlier) {
    // Every container is cleared so that reusing this object's storage gives the same state as a
    // fresh construction.
    curves_.clear();
    curve_kinds_.clear();
    counts_.clear();
    tallies_.clear();
    tallied_.clear();
    curve_fine_snr_.clear();
    channels_.clear();
    near_onset_ = {};
    // The steps return to 0 here, so a caller must call set_onset_finer_steps again after each
    // remake.
    finer_ = {};
    mark_onset_blocks(blocks, plan);
    // Curves taken from `earlier` whose tallies hold here too: (this curve,
    // earlier's). A frame has at most six curves a full-bandwidth channel,
    // the coupling channel's and the LFE's.
    std::array<std::pair<std::uint32_t, std::uint32_t>, 6 * 5 + 2> same_tallies;
    // Each copied curve adds at most one entry here; .at throws if more curves than the array
    // holds were ever matched.
    std::size_t same_count = 0;
    // A curve of exponents[start..end) (the curve's coefficients), computed
    // by `compute` unless `earlier` has it.
    auto add_curve = [&](std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
                         const CurveKind& kind, std::uint8_t fine_snr, auto&& compute) {
        const auto index = static_cast<std::uint32_t>(curves_.size());
        // The lookup searches earlier's curves, so *same indexes earlier's vectors, not this
        // one's.
        const std::optional<std::uint32_t> same =
            earlier != nullptr ? earlier->same_curve(exponents, start, end, kind) : std::nullopt;
        if (same) {
            curves_.push_back(earlier->curves_[*same]);
            counts_.push_back(earlier->counts_[*same]);
            // The curve and its band counts are reused whatever the fine offset, but a tally is
            // built with the curve's fine offset, so tallies are copied only where the fine
            // offsets match.
            if (earlier->curve_fine_snr_[*same] == fine_snr) same_tallies.at(same_count++) = {index, *same};
        } else {
            curves_.push_back(compute());
            counts_.emplace_back(curves_.back());
        }
        curve_kinds_.push_back(kind);
        curve_fine_snr_.push_back(fine_snr);
        return index;
    };
    // The coupling channel and the LFE send their exponents in block 0 only.
    auto add_frame_wide = [&](std::uint32_t curve, std::uint8_t fine_snr) {
        Channel channel;
        channel.fine_snr = fine_snr;
        channel.curve_of_block.fill(curve);
        channels_.push_back(channel);
    };
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
        Channel channel;
        channel.fine_snr = plan.fine_snr[ch];
        const BitAllocParams params = encoder_bit_alloc_params(0, channel.fine_snr);
        for (std::uint32_t b = 0; b < 6; ++b) {
            // Block 0 always computes a curve; in later blocks a strategy of 0 reuses the
            // exponents of the block before.
            if (b == 0 || plan.exponent_strategies[b][ch] != 0) {
                // The set's length is the run's coded end (runs of short
                // blocks reach further than the frame's bandwidth).
                const auto& exponents = blocks[b].exponent_sets[ch].exponents;
                const auto size = static_cast<std::uint32_t>(exponents.size());
                channel.curve_of_block[b] = add_curve(exponents, 0, size, CurveKind{}, channel.fine_snr, [&] {
                    return compute_masking_curve(exponents, 0, size, params);
                });
            } else {
                // Blocks that reuse exponents share one curve index, and so they also share its
                // kept tallies in mantissa_bits and its bap rows in block_baps.
                channel.curve_of_block[b] = channel.curve_of_block[b - 1];
            }
        }
        channels_.push_back(channel);
        // The coupling channel is added right after channel 0, which gives block_baps the A/52
        // mantissa order.
        if (ch == 0 && plan.coupling.enabled) {
            const CouplingPlan& cpl = plan.coupling;
            const auto& exponents = blocks[0].cpl_exponent_set.exponents;
            const CurveKind kind{true, plan.cpl_fast_leak, plan.cpl_slow_leak};
            add_frame_wide(add_curve(exponents, cpl.begin_bin, cpl.end_bin, kind, plan.cpl_fine_snr,
                                     [&] {
                                         return compute_masking_curve_coupled(
                                             exponents, cpl.begin_bin, cpl.end_bin,
                                             encoder_bit_alloc_params(0, plan.cpl_fine_snr), plan.cpl_fast_leak,
                                             plan.cpl_slow_leak);
                                     }),
                           plan.cpl_fine_snr);
        }
    }
    if (lfe_on) {
        const std::uint8_t fine_snr = plan.fine_snr[fbw_channels];
        const auto& exponents = blocks[0].lfe_exponent_set.exponents;
        // The LFE curve covers bins 0 to 6 only.
        add_frame_wide(add_curve(exponents, 0, 7, CurveKind{}, fine_snr,
                                 [&] {
                                     return compute_masking_curve(exponents, 0, 7,
                                                                  encoder_bit_alloc_params(0, fine_snr));
                                 }),
                       fine_snr);
    }
    // Tallies are carried over only if earlier had made any; otherwise tallies_ stays empty and
    // mantissa_bits allocates it on first use.
    if (same_count > 0 && !earlier->tallies_.empty()) {
        tallies_.resize(64 * curves_.size());
        tallied_.assign(curves_.size(), 0);
        for (const auto& [here, there] : std::span(same_tallies.data(), same_count)) {
            std::copy_n(earlier->tallies_.begin() + 64 * there, 64, tallies_.begin() + 64 * here);
            // Copying the mask bits marks the copied tallies as already made, so they are not
            // added again.
            tallied_[here] = earlier->tallied_[there];
        }
    }
}

std::optional<std::uint32_t> FrameAllocation::same_curve(std::span<const std::uint8_t> exponents,
                                                         std::uint32_t start, std::uint32_t end,
                                                         const CurveKind& kind) const {
    // An empty range, or one reaching past the exponents, never matches.
    if (end > exponents.size() || start >= end) return std::nullopt;
    for (std::uint32_t i = 0; i < curves_.size(); ++i) {
        const MaskingCurve& c = curves_[i];
        // The vector length must match as well as the range, so equal values inside a run of a
        // different coded end are still a different curve.
        if (c.start != start || c.end != end || c.size != exponents.size() || !(curve_kinds_[i] == kind)) continue;
        // Only the coded range [start, end) is compared; values outside it do not matter.
        if (std::equal(exponents.begin() + start, exponents.begin() + end, c.exponents.begin() + start)) return i;
    }
    return std::nullopt;
}

std::vector<std::vector<std::uint8_t>> FrameAllocation::block_baps(std::uint32_t block,
                                                                   std::uint8_t csnroffst) const {
    std::vector<std::vector<std::uint8_t>> baps;
    baps.reserve(channels_.size());
    for (const Channel& channel : channels_) {
        const MaskingCurve& curve = curves_[channel.curve_of_block[block]];
        baps.push_back(bap_from_curve(curve, block_csnroffst(block, csnroffst), channel.fine_snr));
    }
    return baps;
}

std::size_t FrameAllocation::block_baps(std::uint32_t block, std::uint8_t csnroffst, std::uint8_t onset_finer_steps,
                                       BapRows& rows) const {
    // This overload ignores finer_ and applies onset_finer_steps to the onset blocks. For example,
    // csnroffst 60 with 5 steps gives min(63, 65) = 63.
    const unsigned finer = near_onset_[block] ? onset_finer_steps : 0;
    const auto offset = static_cast<std::uint8_t>(std::min<unsigned>(k_most_csnroffst, unsigned{csnroffst} + finer));
    std::size_t row = 0;
    for (const Channel& channel : channels_) {
        const std::uint32_t c = channel.curve_of_block[block];
        // Because offset < 64, curve * 64 + offset is unique per pair; curve 2 at offset 10 gives
        // 138.
        const std::uint32_t holds = 64 * c + offset;
        // .at throws if there are more than 7 channels; an unchanged key means the row already
        // holds these baps.
        if (rows.holds.at(row) != holds) {
            const MaskingCurve& curve = curves_[c];
            std::array<std::uint8_t, 256>& bap = rows.row[row];
            bap_from_curve(curve, offset, channel.fine_snr, bap);
            // Entries past the curve's size are zeroed so that no baps from an earlier, longer row
            // remain.
            std::fill(bap.begin() + curve.size, bap.end(), std::uint8_t{0});
            rows.holds[row] = holds;
        }
        ++row;
    }
    return row;
}

std::uint32_t FrameAllocation::mantissa_bits(std::uint8_t csnroffst) {
    // Tallies are allocated lazily on the first call, one slot for every curve and offset.
    if (tallies_.empty()) {
        tallies_.resize(64 * curves_.size());
        tallied_.assign(curves_.size(), 0);
    }
    std::uint32_t bits = 0;
    for (std::uint32_t b = 0; b < 6; ++b) {
        const std::uint8_t offset = block_csnroffst(b, csnroffst);
        MantissaTally block;
        for (const Channel& channel : channels_) {
            const std::uint32_t c = channel.curve_of_block[b];
            MantissaTally& tally = tallies_[64 * c + offset];
            // Each (curve, offset) tally is computed at most once. Blocks sharing a curve add the
            // same stored tally again.
            if ((tallied_[c] >> offset & 1u) == 0) {
                tally.add(counts_[c], offset, curve_fine_snr_[c]);
                tallied_[c] |= std::uint64_t{1} << offset;
            }
            block += tally;
        }
        // Each block's tallies are combined before counting its bits, and the frame total is the
        // sum over the six blocks.
        bits += block.bits();
    }
    return bits;
}

void FrameAllocation::mark_onset_blocks(std::span<const BlockAnalysis> blocks, const FramePlan& plan) {
    for (std::uint32_t b = 0; b < 6; ++b) {
        near_onset_[b] = is_around_onset(blocks[b]) || plan.as_loud_as_onset[b];
    }
}

bool FrameAllocation::has_onset_blocks() const {
    return std::any_of(near_onset_.begin(), near_onset_.end(), [](bool near) { return near; });
}

void FrameAllocation::set_onset_finer_steps(std::uint8_t steps) {
    // Blocks that are not near an onset always get 0 extra steps.
    for (std::uint32_t b = 0; b < 6; ++b) finer_[b] = near_onset_[b] ? steps : 0;
}

std::uint8_t FrameAllocation::block_csnroffst(std::uint32_t block, std::uint8_t csnroffst) const {
    return static_cast<std::uint8_t>(std::min<unsigned>(k_most_csnroffst, unsigned{csnroffst} + finer_[block]));
}

bool FrameAllocation::sends_snr_offsets(std::uint32_t block) const {
    // Only changes in the steps need to be sent. For example, steps 0,5,5,0,0,0 send offsets in
    // blocks 0, 1 and 3.
    return block == 0 || finer_[block] != finer_[block - 1];
}

}  // namespace tq::ac3
