// What a multichannel run (the adaptive multichannel drivers and the matrix
// surround drivers) counts for its report.
#pragma once

#include <cstdint>
#include <limits>

#include "dts/multichannel/multichannel_frame_writer.h"

namespace tq::dts {

struct MultichannelRunStats {
    std::uint64_t total_bytes = 0;
    std::uint16_t smallest_frame = 65535;
    std::uint16_t largest_frame = 0;
    // Coded bands (subframe x channel x band cells with ABITS > 0) per frame:
    // at most 4 x 5 x 32 = 640 each; the sum is 64-bit, so it cannot wrap
    // however long the input.
    std::uint64_t active_band_sum = 0;
    std::uint32_t active_band_min = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t active_band_max = 0;
    std::uint64_t frames = 0;

    // Counts one written frame: its byte count (frame.core.frame_bytes.size())
    // and frame.allocation.coded_bands.
    void record_frame(const MultichannelFrame& frame);

    // bytes x 8 x rate / (frames x 1024) in doubles; 0 when no frame.
    double realized_bitrate(std::uint32_t sample_rate) const;
    // active_band_sum / frames in doubles; 0 when no frame.
    double average_active_bands() const;
};

}  // namespace tq::dts
