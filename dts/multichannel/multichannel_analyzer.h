// The QMF analysis of a multichannel frame: one analysis bank per primary
// (non-LFE) channel of a layout, each keeping its own history from frame to
// frame. The LFE channel is not analysed: it is coded from its time samples
// (lfe_quantizer.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dts/input/channel_layout.h"
#include "dts/qmf/qmf_analysis_bank.h"

namespace tq::dts {

// One channel's QMF analysis of one 1024-sample frame: 32 time slots of 32
// subband doubles, slot-major (value 32 t + b is band b at slot t).
using SubbandBlock = std::array<double, kQmfFrameSamples>;

class MultichannelAnalyzer {
public:
    // Copies the layout and builds one bank per channel whose speaker is not
    // the LFE, in layout (Core) order. Throws std::invalid_argument "invalid
    // multichannel layout" for a layout that fails is_valid_layout.
    explicit MultichannelAnalyzer(const ChannelLayout& layout);

    // `channels`: every channel of the layout, LFE included, in Core order,
    // each holding at least 1024 samples (full scale -1..1; only the first
    // 1024 are read). Returns one block per primary channel, in bank order.
    // Throws std::invalid_argument "PCM channel count does not match layout"
    // and "each PCM channel requires at least 1024 samples".
    std::vector<SubbandBlock> analyze_frame(const std::vector<std::vector<double>>& channels);

    const ChannelLayout& layout() const { return layout_; }
    // For each bank, the index of its channel within the layout (5.1: 0..4).
    const std::vector<std::uint32_t>& channel_indices() const { return channel_indices_; }

private:
    ChannelLayout layout_;
    std::vector<QmfAnalysisBank> banks_;
    std::vector<std::uint32_t> channel_indices_;
};

}  // namespace tq::dts
