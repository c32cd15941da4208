// The 24-bit PCM WAVE file of a decoded DTS stream: a plain 44-byte RIFF
// header (format tag 1 whatever the channel count, no channel mask), then the
// samples in the decoder's channel order, 3 bytes each, little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/descriptor_stream.h"

struct AVFrame;

namespace tq::dtswav {

inline constexpr std::size_t kWavHeaderBytes = 44;
// The most data bytes that keep the RIFF size (data + 36) within 32 bits.
inline constexpr std::uint64_t kWavMaxDataBytes = 0xFFFFFFDBull;

// The header for `data_bytes` bytes of 24-bit samples (both sizes truncated to
// 32 bits; the caller checks kWavMaxDataBytes).
std::array<std::uint8_t, kWavHeaderBytes> wav_header_bytes(std::uint32_t sample_rate, std::uint32_t channels,
                                                           std::uint64_t data_bytes);

class WavOutput {
public:
    WavOutput() = default;
    WavOutput(const WavOutput&) = delete;
    WavOutput& operator=(const WavOutput&) = delete;
    // Finalises when open (swallowing any failure) and closes.
    ~WavOutput();

    // Writes through a duplicate of the open descriptor `fd`, from the
    // file's start: the header with both sizes 0 first.
    void open(int fd, std::uint32_t sample_rate, std::uint32_t channels);

    // Converts one decoded frame to 24 bits and writes it with one stream
    // write. The frame's channel count and rate must match the opened ones.
    void write_frame(const AVFrame& frame);

    // Patches both sizes and closes, each step checked. Does nothing when
    // already closed. Throws when the data is over the RIFF limit (the header
    // is then left unpatched) or when a write, seek or close fails.
    void finalize();

    std::uint64_t data_bytes() const { return data_bytes_; }

private:
    platform::DescriptorStream stream_;
    std::uint64_t data_bytes_ = 0;
    std::uint32_t sample_rate_ = 0;
    std::uint32_t channels_ = 0;
    std::vector<std::int32_t> samples_;  // one frame's 24-bit values, reused
    std::vector<char> bytes_;            // the same packed as 3-byte samples
};

}  // namespace tq::dtswav
