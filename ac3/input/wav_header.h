// The RIFF/RF64 WAVE chunk walk shared by the whole-file reader and the
// streaming reader. They differ only in where the walk ends: the whole-file
// reader walks every chunk (the last "fmt " and "data" count) and reads the
// data body; the streaming reader stops at the first "data" chunk and leaves
// the stream at its first sample.
#pragma once

#include <cstdint>
#include <istream>

namespace tq::ac3 {

struct WavFormatInfo {
    std::uint16_t format_tag = 0;  // 1 PCM, 3 IEEE float (after the EXTENSIBLE SubFormat)
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits = 0;         // container bits per sample
    std::uint32_t channel_mask = 0;  // 0 without an EXTENSIBLE extension
    bool data_found = false;
    std::uint64_t data_offset = 0;   // file position of the first sample byte
    std::uint64_t data_bytes = 0;

    bool is_float() const { return format_tag == 3; }
    std::uint32_t layout() const;
    std::uint64_t frame_bytes() const { return static_cast<std::uint64_t>(channels) * (bits / 8); }
};

enum class WavWalk {
    whole_file,      // every chunk; the last "data" chunk is the one described
    stop_at_data,    // up to the first "data" chunk; its body is not read
};

// Parses the header from the stream's start (after "Cannot open input" was
// handled by the caller). The data body itself is left for the caller to
// read from data_offset.
// Throws the readers' messages for malformed headers, then validates the
// format ("Incomplete WAVE/RF64 file", encodings, depths, alignment).
// On the whole-file walk, a data chunk claiming more bytes than the file holds
// is "Truncated WAVE/RF64 data chunk", and one whose bytes and decoded floats
// together would pass memory_budget_bytes is refused:
// "Input audio does not fit in memory (N bytes available)".
WavFormatInfo parse_wav_header(std::istream& in, WavWalk walk, std::uint64_t memory_budget_bytes = UINT64_MAX);

// Layout code from the channel count and mask: 1 mono, 2 stereo, 6 with mask
// 0x60F, 0x3F or 0 -> 5.1, 8 with mask 0x63F or 0 -> 7.1, else unknown.
std::uint32_t wave_layout_code(std::uint32_t channels, std::uint32_t channel_mask);

}  // namespace tq::ac3
