// What tq-dts knows about its PCM input: the probed descriptor, the raw-PCM
// description built from the options, and the probe that fills one or the
// other from the freshly opened input stream.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "dts/input/channel_layout.h"
#include "dts/encoder_options.h"

namespace tq::dts {

// The probed input. Built by parse_wave_header or make_raw_pcm_info; owned by
// main and handed to the drivers by reference.
struct PcmInputInfo {
    std::uint32_t sample_rate = 0;           // 44100 or 48000
    std::uint32_t format = 0;                // PCM format code (pcm_format.h)
    ChannelLayout layout{};                  // speakers in Core order
    std::vector<std::uint8_t> source_order;  // speaker id of each interleaved slot; layout.channels entries
    std::uint64_t data_offset = 0;           // file offset of the first PCM byte
    std::uint64_t data_bytes = 0;            // WAVE: the data chunk's claim (may exceed the file); raw: file size
    bool is_wave = false;
    bool is_extensible = false;              // fmt is WAVEFORMATEXTENSIBLE
    std::uint32_t channel_mask = 0;          // WAVEFORMATEXTENSIBLE speaker mask, else 0
};

// The description of headerless PCM that make_raw_pcm_info checks.
struct RawPcmSettings {
    std::uint32_t sample_rate = 0;
    std::uint32_t format = 0;
    ChannelLayout layout{};
    std::vector<std::uint8_t> source_order;  // empty: the layout's default order
};

// Without options.raw: parse_wave_header. With it: the file's size (from the
// stream's end position) and the raw options make the descriptor; raw input
// starts at byte 0. Either way the stream is left at the first PCM byte.
// Throws std::runtime_error with the user-facing message.
PcmInputInfo probe_input(std::istream& in, const EncoderOptions& options);

// Checks, in order: rate 44100/48000 ("raw PCM sample rate must be 44100 or
// 48000"), a valid layout ("invalid raw PCM layout"), source order length
// ("raw PCM source-order channel count mismatch"), whole interleaved frames
// ("raw PCM byte count is not whole interleaved frames"). An empty input is
// accepted.
PcmInputInfo make_raw_pcm_info(std::uint64_t byte_count, const RawPcmSettings& settings);

// For reports: "raw PCM", "WAVEFORMATEXTENSIBLE" or "WAVE".
const char* input_kind_name(const PcmInputInfo& info);

// True when the text from the path's last '.' to its end is ".flac" in any
// letter case (the dot may lie in a directory name; no dot gives false).
bool input_is_flac(const std::string& path);

}  // namespace tq::dts
