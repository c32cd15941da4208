// The input window of a streaming rate-conversion stage: the interleaved
// frames first_frame .. end_frame - 1, counted since the stage was created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::ac3 {

struct FrameHistory {
    std::uint32_t channels = 0;
    std::uint64_t first_frame = 0;
    std::uint64_t end_frame = 0;
    std::vector<float> samples;  // storage; frame first_frame starts at element `head`
    std::size_t head = 0;

    explicit FrameHistory(std::uint32_t channel_count) : channels(channel_count) {}

    std::uint64_t frames_held() const { return end_frame - first_frame; }

    // The samples of frame first_frame onward.
    const float* oldest() const { return samples.data() + head; }

    void append(const float* frame) {
        samples.insert(samples.end(), frame, frame + channels);
        ++end_frame;
    }

    // Forgets every frame below `keep` (a signed index: nothing happens for
    // keep <= first_frame). Storage is compacted only once the dropped prefix
    // is large, so the cost per output frame stays constant.
    void drop_before(std::int64_t keep) {
        if (keep <= 0 || static_cast<std::uint64_t>(keep) <= first_frame) return;
        std::uint64_t d = static_cast<std::uint64_t>(keep) - first_frame;
        if (d > frames_held()) d = frames_held();
        first_frame += d;
        head += static_cast<std::size_t>(d) * channels;
        if (head >= kCompactFrames * static_cast<std::size_t>(channels) && head * 2 >= samples.size()) {
            samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
    }

    static constexpr std::size_t kCompactFrames = 256;
};

}  // namespace tq::ac3
