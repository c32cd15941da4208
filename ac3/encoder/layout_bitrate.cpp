/*
 * Refuses a constant bitrate below the lowest one the coded channel count can carry. The error
 * message names the layout, the requested rate and the lowest usable rate.
 */
#include "ac3/encoder/layout_bitrate.h"

#include <stdexcept>
#include <string>

namespace tq::ac3 {

// Six coded channels need 64 kbit/s; any other count, including 1 and 2, gets the 32 kbit/s floor.
std::uint32_t lowest_bitrate_kbps(std::uint32_t channels) { return channels == 6 ? 64 : 32; }

void check_layout_bitrate(std::uint32_t bitrate_kbps, std::uint32_t channels) {
    const std::uint32_t lowest = lowest_bitrate_kbps(channels);
    if (bitrate_kbps >= lowest) return;
    // Counts other than 1, 2 and 6 are named by number, for example "4-channel".
    const std::string layout = channels == 1   ? "mono"
                               : channels == 2 ? "stereo"
                               : channels == 6 ? "5.1"
                                               : std::to_string(channels) + "-channel";
    throw std::runtime_error("AC-3 bitrate too low for " + layout + " output: " + std::to_string(bitrate_kbps) +
                             " kbps (lowest usable: " + std::to_string(lowest) + " kbps)");
}

}  // namespace tq::ac3
