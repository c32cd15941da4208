// Decimation by 2 with the 31-tap half-band filter, the first of the two
// stages from 192 kHz: output frame t is centred on input frame 2t, input
// frames outside the signal read as zero, and n input frames give
// floor(n / 2) + 1 output frames (none of none), the last centred on or just
// after the last input frame. The whole-buffer form and the streaming stage
// compute the same samples.
#pragma once

#include <cstdint>
#include <vector>

#include "ac3/preprocess/fir_design.h"
#include "ac3/preprocess/fir_kernel.h"
#include "ac3/preprocess/frame_history.h"
#include "ac3/preprocess/stage_feed.h"

namespace tq::ac3 {

// Taps below this magnitude (every second one away from the centre, exactly
// 0) are skipped.
inline constexpr double kHalfbandSkipBelow = 1e-18;

// The decimated samples of `frames` interleaved frames of `channels` channels.
std::vector<float> decimate_samples_by_2(const std::vector<float>& samples, std::uint32_t channels);

class HalfbandDecimator {
public:
    explicit HalfbandDecimator(std::uint32_t channel_count);

    std::uint32_t channels;
    std::uint64_t frames_out = 0;
    std::uint64_t input_total = 0;  // set just before the final flush
    FrameHistory history;
    std::vector<double> taps;

    template <class Sink>
    void process(bool final, Sink& sink) {
        for (;;) {
            if (final) {
                if (frames_out >= converted_frame_count(input_total, {1, 2})) return;
            } else if (2 * frames_out + kHalfbandCentre >= history.end_frame) {
                return;
            }
            const std::int64_t t = static_cast<std::int64_t>(frames_out);
            fir_output_frame(tap_list_, history.oldest(), static_cast<std::int64_t>(history.first_frame),
                             static_cast<std::int64_t>(history.end_frame), 2 * t - kHalfbandCentre, channels,
                             out_.data());
            sink.push(out_.data());
            ++frames_out;
            history.drop_before(2 * t - kHalfbandCentre - 3);
        }
    }

    // Bytes of the stage's buffers: the history's floats and the taps.
    std::uint64_t workspace_bytes() const {
        return 4 * static_cast<std::uint64_t>(history.samples.capacity()) + 8 * static_cast<std::uint64_t>(taps.capacity());
    }

private:
    std::vector<FirTap> tap_list_;
    std::vector<float> out_;
};

}  // namespace tq::ac3
