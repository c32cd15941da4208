/*
 * A fixed table indexed by format code backs all three lookups, so each entry's position in
 * kFormats is its code; any code past the table's end gets 0 bytes and the name "?".
 */
#include "dts/input/pcm_format.h"

#include <array>

namespace tq::dts {

namespace {

struct PcmFormatEntry {
    const char* name;
    std::uint32_t bytes;
};

constexpr std::array<PcmFormatEntry, 4> kFormats = {{
    {"s16le", 2},
    {"s24le", 3},
    {"s32le", 4},
    {"f32le", 4},
}};

}  // namespace

std::uint32_t pcm_bytes_per_sample(std::uint32_t code) {
    return code < kFormats.size() ? kFormats[code].bytes : 0;
}

const char* pcm_format_name(std::uint32_t code) {
    return code < kFormats.size() ? kFormats[code].name : "?";
}

// A linear scan over the four names; the names are distinct, so at most one can match.
bool parse_pcm_format(std::string_view text, std::uint32_t& code) {
    for (std::uint32_t i = 0; i < kFormats.size(); ++i) {
        if (text == kFormats[i].name) {
            code = i;
            return true;
        }
    }
    return false;
}

}  // namespace tq::dts
