// The descriptor of tq-dts's PCM input, as the WAVE header parser or the
// raw-PCM description fills it.
#pragma once

#include <cstdint>
#include <vector>

#include "dts/input/channel_layout.h"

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

}  // namespace tq::dts
