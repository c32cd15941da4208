/*
 * Accumulates each written frame's byte count and coded-band count, and derives the averages the
 * report prints. record_frame must be called once per frame for those averages to hold.
 */
#include "dts/multichannel/multichannel_run_stats.h"

#include <algorithm>

namespace tq::dts {

void MultichannelRunStats::record_frame(const MultichannelFrame& frame) {
    // The narrowing cast fits, because the writer makes each frame exactly its uint16 target size.
    const auto bytes = static_cast<std::uint16_t>(frame.core.frame_bytes.size());
    total_bytes += bytes;
    smallest_frame = std::min(smallest_frame, bytes);
    largest_frame = std::max(largest_frame, bytes);
    const std::uint32_t bands = frame.allocation.coded_bands;
    active_band_sum += bands;
    active_band_min = std::min(active_band_min, bands);
    active_band_max = std::max(active_band_max, bands);
    ++frames;
}

double MultichannelRunStats::realized_bitrate(std::uint32_t sample_rate) const {
    if (frames == 0) return 0.0;
    // Example: 100 frames of 2048 bytes at 48000 Hz give 1638400 bits x 48000 / 102400 = 768000
    // bit/s.
    return static_cast<double>(total_bytes) * 8.0 * static_cast<double>(sample_rate) /
           (static_cast<double>(frames) * 1024.0);
}

double MultichannelRunStats::average_active_bands() const {
    if (frames == 0) return 0.0;
    return static_cast<double>(active_band_sum) / static_cast<double>(frames);
}

}  // namespace tq::dts
