// A read-only view of one frame's subband blocks, one block per coded channel.
//
// A subband block is one channel's QMF analysis of one 1024-sample frame:
// 1024 doubles as 32 time slots of 32 bands, slot-major, so value 32 t + b is
// band b at time slot t. Subframe s of a Core frame covers slots 8s..8s+7.
//
// The stereo path keeps both channels joined in one vector (L's 1024 values,
// then R's); the multichannel path keeps one block per channel. The view takes
// either without copying the samples and lets the stages below it index both
// the same way. It does not own the samples: they must outlive the view.
#pragma once

#include <cstddef>
#include <iterator>
#include <ranges>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tq::dts {

class SubbandFrameView {
public:
    static constexpr std::size_t kBands = 32;
    static constexpr std::size_t kSlots = 32;
    static constexpr std::size_t kBlockValues = kBands * kSlots;  // 1024
    static constexpr std::size_t kSlotsPerSubframe = 8;

    SubbandFrameView() = default;

    // Channels joined end to end: channel c is values [1024 c, 1024 c + 1024).
    // Throws std::invalid_argument when the length is not a whole number of blocks.
    SubbandFrameView(std::span<const double> joined) {  // NOLINT: implicit on purpose
        if (joined.size() % kBlockValues != 0) throw std::invalid_argument(kBadBlockSize);
        channels_.reserve(joined.size() / kBlockValues);
        for (std::size_t at = 0; at < joined.size(); at += kBlockValues) channels_.push_back(joined.data() + at);
    }
    SubbandFrameView(const std::vector<double>& joined)  // NOLINT: implicit on purpose
        : SubbandFrameView(std::span<const double>(joined)) {}

    // One block per channel: any range of contiguous double ranges
    // (std::vector<std::vector<double>>, std::vector<std::array<double, 1024>>, ...).
    // Throws std::invalid_argument when a block does not hold exactly 1024 values.
    template <std::ranges::input_range Blocks>
        requires std::ranges::contiguous_range<std::ranges::range_value_t<Blocks>> &&
                 std::is_same_v<std::ranges::range_value_t<std::ranges::range_value_t<Blocks>>, double>
    SubbandFrameView(const Blocks& blocks) {  // NOLINT: implicit on purpose
        for (const auto& block : blocks) {
            if (std::ranges::size(block) != kBlockValues) throw std::invalid_argument(kBadBlockSize);
            channels_.push_back(std::ranges::data(block));
        }
    }

    std::size_t channels() const { return channels_.size(); }

    // Channel c's whole block (1024 values). c must be below channels().
    std::span<const double> block(std::size_t c) const { return {channels_[c], kBlockValues}; }

    // Band b of channel c at time slot t.
    double at(std::size_t c, std::size_t slot, std::size_t band) const { return channels_[c][slot * kBands + band]; }

private:
    static constexpr const char* kBadBlockSize = "subband block must hold 1024 values per channel";
    std::vector<const double*> channels_;
};

}  // namespace tq::dts
