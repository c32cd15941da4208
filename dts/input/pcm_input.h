// What tq-dts knows about its PCM input: the raw-PCM description built from
// the options, and the probe that fills the descriptor (pcm_input_info.h)
// from the freshly opened input stream.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "dts/input/channel_layout.h"
#include "dts/input/pcm_input_info.h"

namespace tq::dts {

// The description of headerless PCM that make_raw_pcm_info checks.
struct RawPcmSettings {
    std::uint32_t sample_rate = 0;
    std::uint32_t format = 0;
    ChannelLayout layout{};
    std::vector<std::uint8_t> source_order;  // empty: the layout's default order
};

// Without `raw`: parse_wave_header. With it: the file's size (from the
// stream's end position) and the raw description make the descriptor; raw
// input starts at byte 0. Either way the stream is left at the first PCM byte.
// Throws std::runtime_error with the user-facing message.
PcmInputInfo probe_input(std::istream& in, const std::optional<RawPcmSettings>& raw);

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
