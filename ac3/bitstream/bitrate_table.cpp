/*
 * Maps a bitrate, or a frame's frmsizecod, to its row of the 48 kHz table; both paths build the
 * row with bitrate_row.
 */
#include "ac3/bitstream/bitrate_table.h"

#include <stdexcept>

namespace tq::ac3 {

Ac3BitrateInfo lookup_bitrate(std::uint32_t kbps) {
    for (std::size_t row = 0; row < kAc3BitratesKbps.size(); ++row) {
        if (kAc3BitratesKbps[row] == kbps) return bitrate_row(row);
    }
    throw std::runtime_error(
        "Unsupported AC-3 bitrate at 48 kHz (legal values: "
        "32,40,48,56,64,80,96,112,128,160,192,224,256,320,384,448,512,576,640 kbps)");
}

std::optional<Ac3BitrateInfo> bitrate_for_frmsizecod(std::uint32_t frmsizecod) {
    // Codes come in pairs that share a row, so 10 and 11 both give row 5 (80 kbps), while 38 and
    // above give row 19 or more and no entry.
    const std::uint32_t row = frmsizecod / 2;
    if (row >= kAc3BitratesKbps.size()) return std::nullopt;
    return bitrate_row(row);
}

}  // namespace tq::ac3
