// The rate conversion of one streaming pass, chosen by the input rate:
// straight to the sink at 48 kHz, one half-band stage at 96 kHz, two in
// series at 192 kHz, the polyphase stage for the 44.1 kHz family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ac3/preprocess/halfband_decimator.h"
#include "ac3/preprocess/polyphase_resampler.h"
#include "ac3/preprocess/stage_feed.h"

namespace tq::ac3 {

template <class Sink>
class PassRoute {
public:
    PassRoute(std::uint32_t rate, std::uint32_t channels, Sink& sink) : sink_(sink) {
        if (rate == 96000 || rate == 192000) first_.emplace(channels);
        if (rate == 192000) second_.emplace(channels);
        if (rate == 44100 || rate == 88200 || rate == 176400) polyphase_.emplace(rate, channels);
    }

    void deliver(const float* frame) {
        if (polyphase_) {
            push_frame(*polyphase_, frame, sink_);
        } else if (second_) {
            StageFeed<HalfbandDecimator, Sink> feed{*second_, sink_};
            push_frame(*first_, frame, feed);
        } else if (first_) {
            push_frame(*first_, frame, sink_);
        } else {
            sink_.push(frame);
        }
    }

    // `count` interleaved frames, as deliver takes them one by one; at 48 kHz
    // they go to the sink in one piece.
    void deliver_frames(const float* frames, std::size_t count, std::uint32_t channels) {
        if (!polyphase_ && !first_) {
            sink_.push_frames(frames, count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) deliver(frames + i * channels);
    }

    void flush() {
        if (polyphase_) {
            flush_stage(*polyphase_, sink_);
        } else if (second_) {
            StageFeed<HalfbandDecimator, Sink> feed{*second_, sink_};
            flush_stage(*first_, feed);
            flush_stage(*second_, sink_);
        } else if (first_) {
            flush_stage(*first_, sink_);
        }
    }

    // Bytes of the stages' histories and filters.
    std::uint64_t workspace_bytes() const {
        std::uint64_t bytes = 0;
        if (first_) bytes += first_->workspace_bytes();
        if (second_) bytes += second_->workspace_bytes();
        if (polyphase_) bytes += polyphase_->workspace_bytes();
        return bytes;
    }

private:
    Sink& sink_;
    std::optional<HalfbandDecimator> first_;
    std::optional<HalfbandDecimator> second_;
    std::optional<PolyphaseResampler> polyphase_;
};

}  // namespace tq::ac3
