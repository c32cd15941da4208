/*
 * Recognises the start of a DTS Core sync in each of the four packings by fixed byte values,
 * scanning forward one byte at a time and stopping at the first position that matches. packing_at
 * judges a single position, find_dts_sync walks the buffer with it, and packing_name turns the
 * returned code into text.
 */
#include "dtswav/input/dts_sync.h"

#include "dtswav/input/dts_input.h"

namespace tq::dtswav {

namespace {

// Reads b[0] through b[5], so every caller must leave six readable bytes from b.
int packing_at(const std::uint8_t* b) {
    if (b[0] == 0x7F && b[1] == 0xFE && b[2] == 0x80 && b[3] == 0x01) return kPacking16BitBigEndian;
    if (b[0] == 0xFE && b[1] == 0x7F && b[2] == 0x01 && b[3] == 0x80) return kPacking16BitLittleEndian;
    // The 14-bit forms also require the top two bits of the next word's
    // 14-bit payload to be zero (the sync continues with 0x07F).
    if (b[0] == 0x1F && b[1] == 0xFF && b[2] == 0xE8 && b[3] == 0x00 && b[4] < 0x10) return kPacking14BitBigEndian;
    // In the little-endian 14-bit form the two bytes of each word are swapped, so the next word's
    // high byte is b[5] rather than b[4].
    if (b[0] == 0xFF && b[1] == 0x1F && b[2] == 0x00 && b[3] == 0xE8 && b[5] < 0x10) return kPacking14BitLittleEndian;
    return kPackingNone;
}

}  // namespace

int find_dts_sync(const std::uint8_t* bytes, std::size_t n, std::uint32_t* offset) {
    // Written as i + 6 <= n rather than i <= n - 6, so that an n below six runs no iterations
    // instead of wrapping.
    for (std::size_t i = 0; i + 6 <= n; ++i) {
        const int packing = packing_at(bytes + i);
        if (packing != kPackingNone) {
            if (offset != nullptr) *offset = static_cast<std::uint32_t>(i);
            return packing;
        }
    }
    return kPackingNone;
}

const char* packing_name(int packing) {
    switch (packing) {
        case kPacking16BitBigEndian: return "16-bit big-endian";
        case kPacking16BitLittleEndian: return "16-bit little-endian";
        case kPacking14BitBigEndian: return "14-bit big-endian";
        case kPacking14BitLittleEndian: return "14-bit little-endian";
        default: return "unknown";
    }
}

}  // namespace tq::dtswav
