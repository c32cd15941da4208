// The frame's coupling layout and the per-block coupling side information
// (A/52 channel coupling of a stereo pair).
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tq::ac3 {

struct CouplingPlan {
    bool enabled = false;
    std::uint8_t cplbegf = 0;
    std::uint8_t cplendf = 0;
    std::uint32_t begin_bin = 0;  // 37 + 12 cplbegf
    std::uint32_t end_bin = 0;    // 37 + 12 (cplendf + 3)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sub_bands;  // 12-coefficient [first, end)

    CouplingPlan() = default;
    // The layout by bitrate; disabled unless coupling is on and 128..256 kbps.
    CouplingPlan(std::uint32_t bitrate_kbps, bool coupling);
};

struct CouplingCoordinate {
    std::uint8_t exponent = 0;  // 0..15
    std::uint8_t mantissa = 0;  // 0..15
    double value = 0.0;         // what the pair decodes to with the channel's master
};

struct CouplingCoordinates {
    std::array<std::uint8_t, 2> master{0, 0};
    std::array<std::vector<CouplingCoordinate>, 2> coordinates;
    std::vector<bool> phase_flags;  // per sub-band: coupled in opposite phase
};

}  // namespace tq::ac3
