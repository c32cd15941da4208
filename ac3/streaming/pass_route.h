// The rate conversion of one streaming pass, chosen by the input rate:
// straight to the sink at 48 kHz, the polyphase stage for 96 kHz and the
// 44.1 kHz family, and at 192 kHz a half-band stage feeding the 96 kHz
// polyphase stage.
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
        if (rate == 192000) halfband_.emplace(channels);
        if (rate == 44100 || rate == 88200 || rate == 96000 || rate == 176400) polyphase_.emplace(rate, channels);
        if (rate == 192000) polyphase_.emplace(rate / 2, channels);
    }

    void deliver(const float* frame) {
        if (halfband_) {
            StageFeed<PolyphaseResampler, Sink> feed{*polyphase_, sink_};
            push_frame(*halfband_, frame, feed);
        } else if (polyphase_) {
            push_frame(*polyphase_, frame, sink_);
        } else {
            sink_.push(frame);
        }
    }

    // `count` interleaved frames, as deliver takes them one by one; at 48 kHz
    // they go to the sink in one piece.
    void deliver_frames(const float* frames, std::size_t count, std::uint32_t channels) {
        if (!polyphase_) {
            sink_.push_frames(frames, count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) deliver(frames + i * channels);
    }

    void flush() {
        if (halfband_) {
            StageFeed<PolyphaseResampler, Sink> feed{*polyphase_, sink_};
            flush_stage(*halfband_, feed);
        }
        if (polyphase_) flush_stage(*polyphase_, sink_);
    }

    // Bytes of the stages' histories and filters.
    std::uint64_t workspace_bytes() const {
        std::uint64_t bytes = 0;
        if (halfband_) bytes += halfband_->workspace_bytes();
        if (polyphase_) bytes += polyphase_->workspace_bytes();
        return bytes;
    }

private:
    Sink& sink_;
    std::optional<HalfbandDecimator> halfband_;
    std::optional<PolyphaseResampler> polyphase_;
};

}  // namespace tq::ac3
