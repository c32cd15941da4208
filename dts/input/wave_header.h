// The RIFF/RF64 WAVE header parser of tq-dts (the program's only one).
#pragma once

#include <istream>

#include "dts/input/pcm_input_info.h"

namespace tq::dts {

// Reads the header from the stream's current position (the file's start) up
// to and including the "data" chunk header, checks the format and returns
// the descriptor with the stream at the first PCM byte.
//
// Accepted: 44.1/48 kHz; integer PCM of 16, 24 or 32 bits or 32-bit float;
// plain WAVE for stereo only, WAVEFORMATEXTENSIBLE with one of the speaker
// masks of layout_from_wave_mask for 2 to 6 channels. RF64 takes the data size
// from "ds64" when the data chunk's 32-bit size is 0xFFFFFFFF.
//
// Chunk sizes are claims of the file: the "fmt " and "ds64" bodies are read
// through a fixed buffer and the rest skipped, so no claim is ever allocated.
// `data_bytes` is the data chunk's claim as written; readers that go past the
// bytes really present fail with "unexpected end of PCM input".
//
// Throws std::runtime_error with the user-facing message.
PcmInputInfo parse_wave_header(std::istream& in);

}  // namespace tq::dts
