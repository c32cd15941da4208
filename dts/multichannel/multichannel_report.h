// The report the adaptive multichannel drivers print after their last frame.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "dts/input/channel_layout.h"
#include "dts/multichannel/multichannel_run_stats.h"

namespace tq::dts {

// The Input line's words after "Input: ", as the stream driver shows them:
// "48000 Hz, s24le, 5.1, 96000 samples/channel (WAVEFORMATEXTENSIBLE)".
std::string multichannel_stream_input_text(std::uint32_t sample_rate, const char* format_name,
                                           const ChannelLayout& layout, std::uint64_t samples,
                                           const char* container);

// The same for channels in memory: "44100 Hz, 5.1, 4096 samples/channel (FLAC)".
std::string multichannel_memory_input_text(std::uint32_t sample_rate, const ChannelLayout& layout,
                                           std::uint64_t samples, const std::string& label);

// Prints, line by line: the banner; "Input: " + input_text; the Output line
// (smallest frame size, "-" and the largest when they differ, "0" when no
// frame was written); the Path line (AMODE, " + LFF2" with LFE); when frames
// were written the realised average bit rate and the active band-groups
// min/avg/max (fixed notation with two decimals, left set on `out`); and,
// when `padded_samples` is not 0, the zero-padding line.
void print_multichannel_report(std::ostream& out, const std::string& input_text, std::int32_t bit_rate,
                               std::uint32_t sample_rate, const ChannelLayout& layout,
                               const MultichannelRunStats& stats, std::uint32_t padded_samples);

}  // namespace tq::dts
