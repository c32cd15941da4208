// What a stereo frame encoder hands back to the stereo drivers for one frame.
#pragma once

#include <cstdint>
#include <vector>

namespace tq::dts {

struct StereoFrameResult {
    std::vector<std::uint8_t> frame_bytes;     // the complete Core frame, exactly the target size
    std::uint32_t path = 0;                    // 1: span24 ("24+8") quality frame; 0: rate-optimised ADPCM frame
    std::uint32_t span24_predictions = 0;      // ADPCM predictions of a span24 frame (always 0: it predicts nothing)
    std::uint32_t span24_reinvested_bits = 0;  // bits a span24 frame reinvested (always 0: it reinvests nothing)
};

}  // namespace tq::dts
