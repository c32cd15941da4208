/*
 * Codes each frame from a 1792-frame window: the previous window's last 256 frames, then up to
 * 1536 pending ones, zero-padded. The frame goes to the borrowed stream. The tail and the coder's
 * switch state carry over to the next call.
 */
#include "ac3/encoder/streaming_ac3_writer.h"

#include <algorithm>
#include <stdexcept>

#include "ac3/encoder/frame_encoder.h"
#include "ac3/input/pcm_audio.h"
#include "platform/descriptor_stream.h"

namespace tq::ac3 {

StreamingAc3Writer::StreamingAc3Writer(std::ostream& out_stream, std::uint32_t channel_count,
                                       std::uint32_t layout_code, const Ac3EncoderOptions& encoder_options)
    : out(&out_stream),
      channels(channel_count),
      layout(layout_code),
      options(encoder_options),
      history(std::size_t(channel_count) * 256, 0.0f) {
    // Reserving one full frame of interleaved samples lets the driver append 1536 frames without
    // reallocating.
    pending.reserve(std::size_t(channel_count) * 1536);
}

void StreamingAc3Writer::emit_frame() {
    const std::size_t history_samples = std::size_t(channels) * 256;
    window.sample_rate = 48000;
    window.channels = channels;
    window.layout = layout;
    window.samples.resize(std::size_t(channels) * 1792);
    std::copy(history.begin(), history.end(), window.samples.begin());
    const std::size_t taken = std::min(pending.size(), std::size_t(channels) * 1536);
    const auto new_part = window.samples.begin() + static_cast<std::ptrdiff_t>(history_samples);
    std::copy(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken), new_part);
    // A short last frame is padded with zeros.
    std::fill(new_part + static_cast<std::ptrdiff_t>(taken), window.samples.end(), 0.0f);
    // The window's last 256 frames become the next history; after a short frame these may be
    // padding zeros.
    std::copy(window.samples.end() - static_cast<std::ptrdiff_t>(history_samples), window.samples.end(),
              history.begin());

    const std::vector<std::uint8_t> frame = encode_frame_window(window, options, &coded);
    out->write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    if (!*out) throw std::runtime_error("Failed while writing AC-3 output: " + platform::write_failure_reason(*out));
    ++frames_written;
    pending.clear();
}

std::uint32_t StreamingAc3Writer::buffered_bytes() const {
    // Four bytes per float, counted over capacities. For stereo at the reserved sizes: 512 + 3072
    // + 3584 floats gives 28672 bytes.
    return static_cast<std::uint32_t>(4 * (history.capacity() + pending.capacity() + std::size_t(channels) * 1792));
}

}  // namespace tq::ac3
