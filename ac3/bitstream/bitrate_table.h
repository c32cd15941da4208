// The A/52 frame size code table at 48 kHz: 19 constant bitrates from 32 to
// 640 kbit/s, frame_words = 2 x kbps 16-bit words, frmsizecod = 2 x row (the
// odd codes name the same sizes at 48 kHz and are never written).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tq::ac3 {

struct Ac3BitrateInfo {
    std::uint32_t kbps;
    std::uint8_t frmsizecod;
    std::uint16_t frame_words;
    std::uint32_t frame_bytes;
};

inline constexpr std::array<std::uint32_t, 19> kAc3BitratesKbps = {
    32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

// The row of table entry `row` (0..18).
constexpr Ac3BitrateInfo bitrate_row(std::size_t row) {
    const std::uint32_t kbps = kAc3BitratesKbps[row];
    return Ac3BitrateInfo{kbps, static_cast<std::uint8_t>(2 * row), static_cast<std::uint16_t>(2 * kbps),
                          4 * kbps};
}

// Throws "Unsupported AC-3 bitrate at 48 kHz (legal values: ...)" for any
// other rate.
Ac3BitrateInfo lookup_bitrate(std::uint32_t kbps);

// The row named by a frame's frmsizecod (both codes of a pair), or none for
// the reserved codes 38..63.
std::optional<Ac3BitrateInfo> bitrate_for_frmsizecod(std::uint32_t frmsizecod);

}  // namespace tq::ac3
