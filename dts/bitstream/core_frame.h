// The record that describes one DTS Coherent Acoustics Core frame as tq-dts
// writes it: the frame header fields, the payload (core_payload.h) and the
// serialised bytes. Frame encoders fill it (and keep what their allocators
// decided in their own results);
// the writers (frame_header_writer.h, primary_header_writer.h,
// side_info_writer.h, payload_writer.h) turn it into bits without deciding
// anything.
//
// Field names in capitals are the bitstream fields of the same name and hold
// the values as the standard defines them (SUBFS is the number of subframes,
// not SUBFS - 1; the writers subtract where the stream stores a value minus
// one).
#pragma once

#include <cstdint>
#include <vector>

#include "dts/bitstream/core_payload.h"

namespace tq::dts {

// One Core frame being built. Defaults are those of every frame tq-dts writes.
struct DtsCoreFrame {
    std::uint8_t FTYPE = 1;   // normal frame
    std::uint8_t SHORT = 31;  // no deficit samples
    std::uint8_t CPF = 0;     // no CRC
    std::uint8_t NBLKS = 31;  // 32 blocks of 32 samples
    std::uint16_t FSIZE = 0;  // frame size in bytes (the stream stores FSIZE - 1); 96..16384
    std::uint8_t AMODE = 2;
    std::uint32_t sample_rate = 48000;  // Hz
    std::uint32_t bit_rate = 1411200;   // bit/s
    std::uint8_t DYNF = 0;
    std::uint8_t TIMEF = 0;
    std::uint8_t AUXF = 0;
    std::uint8_t HDCD = 0;
    std::uint8_t EXT_AUDIO_ID = 0;
    std::uint8_t EXT_AUDIO = 0;
    std::uint8_t ASPF = 0;
    std::uint8_t LFF = 0;
    std::uint8_t HFLAG = 0;
    std::uint8_t FILTS = 0;
    std::uint8_t VERNUM = 7;
    std::uint8_t CHIST = 0;
    std::uint32_t pcm_resolution_bits = 24;  // source PCM resolution: 16, 20 or 24
    std::uint8_t ES = 0;
    std::uint8_t SUMF = 0;
    std::uint8_t SUMS = 0;
    std::uint8_t DIALNORM = 0;

    CorePayload payload;
    std::vector<std::uint8_t> frame_bytes;  // the serialised frame, exactly the target size
    std::uint32_t bit_count = 0;            // header + payload bits before the final byte alignment
};

}  // namespace tq::dts
