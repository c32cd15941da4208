// The channels of one audio block in the order their mantissas are sent
// (A/52): each full-bandwidth channel, the coupling channel right after the
// first, then the LFE. The block writer quantises in this order and the
// decoded spectrum reads it back in the same order, so the two cannot
// disagree on which bap vector belongs to which channel.
#pragma once

#include <cstdint>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {

// One coded channel of a block: its coefficients and exponents (indexed
// from coefficient 0) and the range [begin, end) its mantissas cover.
struct CodedChannel {
    enum class Kind { full_bandwidth, coupling, lfe };
    Kind kind = Kind::full_bandwidth;
    std::uint32_t channel = 0;  // the full-bandwidth channel (0 for the coupling channel and the LFE)
    const double* coefficients = nullptr;
    const std::vector<std::uint8_t>* exponents = nullptr;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

// The LFE codes its first seven coefficients.
inline constexpr std::uint32_t k_lfe_coded_end = 7;

// Calls visit(const CodedChannel&) for each coded channel of the block in
// mantissa order; the n-th call's channel owns the n-th bap vector of the
// block (FrameAllocation::block_baps).
template <class Visit>
void for_each_coded_channel(const BlockAnalysis& block, const FramePlan& plan, std::uint32_t fbw_channels,
                            bool lfe_on, Visit&& visit) {
    for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
        const std::vector<std::uint8_t>& exponents = block.exponent_sets[ch].exponents;
        visit(CodedChannel{CodedChannel::Kind::full_bandwidth, ch, block.coefficients[ch].data(), &exponents, 0,
                           static_cast<std::uint32_t>(exponents.size())});
        if (ch == 0 && plan.coupling.enabled) {
            visit(CodedChannel{CodedChannel::Kind::coupling, 0, block.cpl_coefficients.data(),
                               &block.cpl_exponent_set.exponents, plan.coupling.begin_bin, plan.coupling.end_bin});
        }
    }
    if (lfe_on) {
        visit(CodedChannel{CodedChannel::Kind::lfe, 0, block.lfe_coefficients.data(),
                           &block.lfe_exponent_set.exponents, 0, k_lfe_coded_end});
    }
}

}  // namespace tq::ac3
