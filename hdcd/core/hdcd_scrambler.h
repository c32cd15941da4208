// The transmitter's side of the LSB channel: scrambles packet bits so that
// the receiver's descrambler (bit ^ bit 5 back ^ bit 23 back) returns them.
#pragma once

#include <cstdint>

namespace tq::hdcd {

struct HdcdScrambler {
    std::uint32_t history;  // bits sent so far, the latest in bit 0
};

// Returns the bit to put in the LSB so that the receiver sees `bit`.
inline int hdcd_scramble_bit(HdcdScrambler* scrambler, int bit) {
    const std::uint32_t h = scrambler->history;
    const int sent = (bit ^ static_cast<int>(h >> 4) ^ static_cast<int>(h >> 22)) & 1;
    scrambler->history = h << 1 | static_cast<std::uint32_t>(sent);
    return sent;
}

}  // namespace tq::hdcd
