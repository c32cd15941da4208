// The `moov` box of an M4A file holding one ALAC track whose packets lie back
// to back in a single chunk.
#pragma once

#include <cstdint>
#include <span>

#include "alac/audio_format.h"
#include "alac/m4a/mp4_boxes.h"

namespace tq {

struct MoovInputs {
    AudioFormat format;                            // rate, channels, valid bits
    std::span<const std::uint32_t> packet_sizes;   // bytes of each packet, in order
    std::span<const std::uint32_t> packet_frames;  // frames of each packet, same length
    std::uint64_t data_offset = 0;                 // file position of the first packet byte
    std::span<const std::uint8_t> magic_cookie;    // the ALAC decoder configuration (24 or 48 bytes)
    std::span<const std::uint8_t> udta;            // a `udta` box, or empty for none
    std::uint64_t udta_tail_bytes = 0;             // bytes of udta left off `udta` that the writer sends
                                                   // right after the moov (the cover: build_udta_head)
};

// Milliseconds of `frames` at `rate`, rounded to nearest: 0 for rate 0,
// 0xFFFFFFFF when it does not fit 32 bits.
std::uint32_t duration_ms(std::uint32_t rate, std::uint64_t frames);

// The 16.16 sample-rate field of the sample entry: the rate halved while above
// 65535 (96000 and 192000 give 48000), then shifted left by 16.
std::uint32_t sample_entry_rate_16_16(std::uint32_t rate);

// mvhd, trak (tkhd, mdia: mdhd, hdlr, minf: smhd, dinf, stbl), then `udta`
// when given; the moov's size counts udta_tail_bytes more than it holds.
// Durations come from the packets' frame counts.
ByteVector build_moov(const MoovInputs& in);

}  // namespace tq
