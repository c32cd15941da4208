// What the ADPCM rate allocation of a rate-optimised stereo frame ended with.
#pragma once

#include <cstdint>

namespace tq::dts {

struct AdpcmRateResult {
    std::uint32_t final_payload_bits = 0;  // payload bits of the frame as written
    bool adpcm_kept = false;               // true: prediction decisions kept; false: plain allocation restored
};

}  // namespace tq::dts
