// Streaming WAVE/RF64 reading for the multi-pass drivers: the header is
// parsed once (up to the first "data" chunk, which must follow "fmt "), then
// the samples are delivered in chunks, any number of times from the start.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tq::ac3 {

class WavStreamReader {
public:
    // Opens and parses the header and positions the stream at the first
    // sample. Throws the reader's messages. No 4 GiB limit on this path; a
    // data chunk of size 0 opens with total_frames 0.
    explicit WavStreamReader(const std::string& path);

    // Clears `out`; returns false (out empty) when every frame was delivered
    // or max_frames is 0; else delivers min(max_frames, frames left) frames
    // as interleaved floats and returns true. Throws "Requested WAVE
    // streaming chunk is too large" when the chunk's bytes exceed 32 bits,
    // and "Truncated WAVE/RF64 data chunk" when the file ends early.
    bool read_frames(std::uint64_t max_frames, std::vector<float>& out);

    // Back to the first sample; throws "Cannot seek WAVE data chunk".
    void rewind();

    const std::string& path() const { return path_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint32_t channels() const { return channels_; }
    std::uint32_t layout() const { return layout_; }
    std::uint16_t bits() const { return bits_; }
    bool is_float() const { return is_float_ != 0; }
    std::uint64_t data_offset() const { return data_offset_; }
    std::uint64_t data_bytes() const { return data_bytes_; }
    std::uint64_t total_frames() const { return total_frames_; }
    std::uint64_t frames_read() const { return frames_read_; }

private:
    std::string path_;
    std::ifstream file_;
    std::uint32_t sample_rate_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t layout_ = 0;
    std::uint16_t bits_ = 0;
    std::uint8_t is_float_ = 0;
    std::uint64_t data_offset_ = 0;
    std::uint64_t data_bytes_ = 0;
    std::uint64_t total_frames_ = 0;
    std::uint64_t frames_read_ = 0;
    std::vector<std::uint8_t> bytes_;  // reused between chunks
};

}  // namespace tq::ac3
