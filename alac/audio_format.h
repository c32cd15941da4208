// The records that cross tq-alac's stages: the input's PCM format and one
// encoded ALAC packet.
#pragma once

#include <cstdint>

namespace tq {

// The input's PCM format, filled by a reader before its first block of PCM.
struct AudioFormat {
    std::uint32_t sample_rate = 0;      // frames per second; never 0 once filled
    std::uint32_t bits_per_sample = 0;  // valid bits of each sample: 16, 20, 24 or 32
    std::uint32_t channels = 0;         // 1 to 8
    std::uint64_t total_frames = 0;     // frames per channel the input declares (0: unknown);
                                        // informational only, durations come from the packets
    std::uint64_t frames_present = 0;   // of those, the frames the input can actually hold (0: unknown):
                                        // a WAVE's stated length bounded by the bytes in the file
};

// One encoded packet as the packetiser hands it to its sink. `data` belongs to
// the packetiser and is valid only during the sink call.
struct AlacPacket {
    const std::uint8_t* data = nullptr;
    std::uint32_t bytes = 0;   // byte count of the packet
    std::uint32_t frames = 0;  // PCM frames per channel: 4096, or fewer for the last packet
};

}  // namespace tq
