// The loaded input every operation starts from: the bytes that carry the DTS
// stream and where its first sync word lies in them.
#pragma once

#include <cstdint>
#include <vector>

namespace tq::dtswav {

// How the DTS stream is laid out in the payload.
enum DtsPacking : int {
    kPackingNone = 0,
    kPacking16BitBigEndian = 1,     // the stream's bytes as they are
    kPacking16BitLittleEndian = 2,  // each 16-bit word byte-swapped (DTS-CD)
    kPacking14BitBigEndian = 3,     // 14 stream bits in each big-endian 16-bit word
    kPacking14BitLittleEndian = 4,  // 14 stream bits in each little-endian 16-bit word
};

struct DtsInput {
    std::vector<std::uint8_t> payload;  // the WAVE "data" chunk's bytes, or the whole file
    bool is_wav_carrier = false;        // the file was RIFF/RF64 WAVE
    bool is_raw = false;                // it was not
    std::uint32_t sample_rate = 0;      // from the carrier's "fmt " chunk; 0 for raw input
    std::uint16_t bits_per_sample = 0;
    std::uint16_t channels = 0;
    int packing = kPackingNone;
    std::uint32_t sync_offset = 0;      // byte offset of the first sync in the payload
};

}  // namespace tq::dtswav
