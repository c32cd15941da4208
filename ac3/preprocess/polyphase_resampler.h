// Rational polyphase conversion to 48 kHz (44.1, 88.2 and 176.4 kHz input:
// up L = 160, 80 or 40, down M = 147; 47 taps a phase, 95 from 88.2 kHz and
// 189 from 176.4 kHz;
// 96 kHz, alone or after the half-band stage from 192 kHz: L = 1, M = 2,
// 127 taps). Output frame t is centred on input position t * M / L, frames
// outside the signal read as zero, and n input frames give
// converted_frame_count(n) output frames, the last at or just after the
// last input frame. The whole-buffer form and the streaming stage compute
// the same samples.
#pragma once

#include <cstdint>
#include <vector>

#include "ac3/preprocess/fir_design.h"
#include "ac3/preprocess/fir_kernel.h"
#include "ac3/preprocess/frame_history.h"
#include "ac3/preprocess/stage_feed.h"

namespace tq::ac3 {

// The converted samples of interleaved frames of `channels` channels.
std::vector<float> resample_samples_polyphase(const std::vector<float>& samples, std::uint32_t channels,
                                              std::uint32_t rate, std::uint32_t target);

class PolyphaseResampler {
public:
    PolyphaseResampler(std::uint32_t input_rate, std::uint32_t channel_count);

    std::uint32_t channels;
    std::uint32_t up;
    std::uint32_t down;
    std::uint32_t half_length = kPolyphaseHalfLength;  // taps either side of the centre
    std::uint64_t frames_out = 0;
    std::uint64_t input_total = 0;  // set just before the final flush
    FrameHistory history;
    std::vector<std::vector<double>> phases;

    template <class Sink>
    void process(bool final, Sink& sink) {
        const std::uint64_t last = final ? converted_frame_count(input_total, {up, down}) : 0;
        for (;;) {
            if (final && frames_out >= last) return;
            const std::uint64_t position = frames_out * down;
            const std::uint64_t q = position / up;
            const std::uint64_t r = position % up;
            if (!final && q + half_length >= history.end_frame) return;
            fir_output_frame(phase_taps_[r], history.oldest(), static_cast<std::int64_t>(history.first_frame),
                             static_cast<std::int64_t>(history.end_frame),
                             static_cast<std::int64_t>(q) - static_cast<std::int64_t>(half_length), channels,
                             out_.data());
            sink.push(out_.data());
            ++frames_out;
            history.drop_before(static_cast<std::int64_t>(q) - static_cast<std::int64_t>(half_length) - 2);
        }
    }

    // Bytes of the stage's buffers: the history's floats and every phase's taps.
    std::uint64_t workspace_bytes() const;

private:
    std::vector<std::vector<FirTap>> phase_taps_;
    std::vector<float> out_;
};

}  // namespace tq::ac3
