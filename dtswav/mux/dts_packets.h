// The DTS stream cut into frames for muxing, and what its first frame says
// about the stream.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "dtswav/input/dts_input.h"

namespace tq::dtswav {

// One parser-delimited frame, in the packing it is stored in.
struct DtsPacket {
    std::vector<std::uint8_t> bytes;
    int samples = 0;  // the parser's duration for the frame; below 1 when it gave none
};

struct DtsStreamParams {
    int sample_rate = 0;
    int channels = 0;
    AVChannelLayout layout = {};
    int samples_per_frame = 0;

    DtsStreamParams() = default;
    ~DtsStreamParams();
    DtsStreamParams(const DtsStreamParams&) = delete;
    DtsStreamParams& operator=(const DtsStreamParams&) = delete;
};

// Every frame of the payload from the sync offset, through FFmpeg's DTS
// parser, the bytes unchanged. Throws std::runtime_error.
std::vector<DtsPacket> packetize_dts(const DtsInput& input);

// Decodes the first frame once for the rate, the channel layout and the
// samples per frame. Throws std::runtime_error.
void probe_dts_stream(const DtsPacket& first, DtsStreamParams& params);

}  // namespace tq::dtswav
