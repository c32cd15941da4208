/*
 * Runs one QMF analysis bank per non-LFE channel. The constructor maps each bank to its layout
 * channel, and every call feeds each bank that same channel's frame, so each bank's history
 * follows one channel.
 */
#include "dts/multichannel/multichannel_analyzer.h"

#include <stdexcept>

namespace tq::dts {

MultichannelAnalyzer::MultichannelAnalyzer(const ChannelLayout& layout) : layout_(layout) {
    if (!is_valid_layout(layout_)) throw std::invalid_argument("invalid multichannel layout");
    for (std::uint32_t c = 0; c < layout_.channels; ++c) {
        // The LFE gets no bank, so bank b and channel_indices_[b] share a position, and block b
        // belongs to that layout channel.
        if (layout_.speakers[c] == kSpeakerLfe) continue;
        channel_indices_.push_back(c);
    }
    banks_.resize(channel_indices_.size());
}

std::vector<SubbandBlock> MultichannelAnalyzer::analyze_frame(const std::vector<std::vector<double>>& channels) {
    if (channels.size() != layout_.channels)
        throw std::invalid_argument("PCM channel count does not match layout");
    // Every length is checked before any bank runs, so a throwing call leaves every bank's history
    // unchanged.
    for (const auto& channel : channels) {
        if (channel.size() < kQmfFrameSamples)
            throw std::invalid_argument("each PCM channel requires at least 1024 samples");
    }
    std::vector<SubbandBlock> blocks(banks_.size());
    for (std::size_t b = 0; b < banks_.size(); ++b)
        banks_[b].analyze_channel_frame(channels[channel_indices_[b]].data(), blocks[b]);
    return blocks;
}

}  // namespace tq::dts
