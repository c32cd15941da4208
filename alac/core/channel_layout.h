// Channel order and channel layout tags of tq-alac's packets.
#pragma once

#include <array>
#include <cstdint>

namespace tq {

// kAlacChannelReorder[channels - 1][j]: the input channel (WAVE/FLAC order)
// that goes to ALAC position j. 5.1 L R C LFE Ls Rs becomes C L R Ls Rs LFE;
// eight channels L R C LFE Ls Rs Lc Rc become C Lc Rc L R Ls Rs LFE.
inline constexpr std::array<std::array<std::uint8_t, 8>, 8> kAlacChannelReorder{{
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 0, 0, 0, 0, 0, 0},
    {2, 0, 1, 0, 0, 0, 0, 0},
    {2, 0, 1, 3, 0, 0, 0, 0},
    {2, 0, 1, 3, 4, 0, 0, 0},
    {2, 0, 1, 4, 5, 3, 0, 0},
    {2, 0, 1, 4, 5, 6, 3, 0},
    {2, 6, 7, 0, 1, 4, 5, 3},
}};

// Core Audio channel layout tags (tag number << 16 | channel count) by
// channels - 1. Only the entries for 3 to 8 channels go into a magic cookie.
inline constexpr std::array<std::uint32_t, 8> kAlacChannelLayoutTags{
    0x00640001, 0x00650002, 0x00710003, 0x00740004, 0x00780005, 0x007C0006, 0x008E0007, 0x007F0008,
};

}  // namespace tq
