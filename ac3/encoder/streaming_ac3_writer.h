// The streaming frame writer: the drivers append 48 kHz frames to `pending`
// (counting them in `frames_appended`) and call emit_frame whenever 1536 are
// pending, and once more for a last partial frame. Each frame is coded from a
// 1792-frame window: the previous window's last 256 frames, then the new ones.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "ac3/encoder/frame_encoder.h"
#include "ac3/input/pcm_audio.h"
#include "ac3/options/encoder_options.h"

namespace tq::ac3 {

class StreamingAc3Writer {
public:
    // `out` is borrowed: the driver creates, owns and closes it.
    StreamingAc3Writer(std::ostream& out, std::uint32_t channels, std::uint32_t layout,
                       const Ac3EncoderOptions& options);

    // Encodes and writes one frame from history and pending (zero-padded when
    // short), then empties pending. "Failed while writing AC-3 output" when
    // the stream has failed after the write.
    void emit_frame();

    // PCM workspace in bytes, including the window emit_frame builds.
    std::uint32_t buffered_bytes() const;

    std::ostream* out;
    std::uint32_t channels;
    std::uint32_t layout;
    Ac3EncoderOptions options;
    std::vector<float> history;  // channels x 256, interleaved
    std::vector<float> pending;  // up to channels x 1536, interleaved
    PcmAudio window;             // the 1792-frame window, kept from frame to frame
    SwitchHistory coded;         // what the last frame's coding leaves the next
    std::uint64_t frames_written = 0;
    std::uint64_t frames_appended = 0;
};

}  // namespace tq::ac3
