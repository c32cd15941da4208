// Speakers and the five channel layouts tq-dts codes, with their DTS audio
// channel arrangement (AMODE) and Core coding order.
//
//   name   ch  AMODE  LFE  Core order          default interleaved order
//   "2.0"  2   2      0    L R                 L R
//   "3.0"  3   5      0    C L R               L R C
//   "4.0"  4   8      0    L R Ls Rs           L R Ls Rs
//   "5.0"  5   9      0    C L R Ls Rs         L R C Ls Rs
//   "5.1"  6   9      1    C L R Ls Rs LFE     L R C LFE Ls Rs
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tq::dts {

// Speaker ids. Ls/Rs are the surrounds ("SL"/"SR" in the help text).
inline constexpr std::uint8_t kSpeakerL = 0;
inline constexpr std::uint8_t kSpeakerR = 1;
inline constexpr std::uint8_t kSpeakerC = 2;
inline constexpr std::uint8_t kSpeakerLs = 3;
inline constexpr std::uint8_t kSpeakerRs = 4;
inline constexpr std::uint8_t kSpeakerLfe = 5;

// A small value record, copied freely. A default-constructed layout (all
// zero, empty name) stands for "no layout given".
struct ChannelLayout {
    std::array<std::uint8_t, 6> speakers{};  // speaker id per channel, Core order; 0 past `channels`
    std::uint8_t channels = 0;               // 1..6 in a valid layout
    std::uint8_t amode = 0;                  // DTS AMODE of the primary channels
    std::uint8_t has_lfe = 0;                // 1 when one channel is the LFE
    std::string_view name;                   // "2.0" .. "5.1" (static storage)
};

const ChannelLayout& layout_2_0();
const ChannelLayout& layout_3_0();
const ChannelLayout& layout_4_0();
const ChannelLayout& layout_5_0();
const ChannelLayout& layout_5_1();

// `channels` minus the LFE.
std::uint32_t primary_channel_count(const ChannelLayout& layout);

// Exact, case-sensitive: "stereo" or "2.0", "3.0", "4.0", "5.0", "5.1".
// Returns false (leaving `layout` alone) for anything else.
bool parse_layout_name(std::string_view text, ChannelLayout& layout);

// WAVEFORMATEXTENSIBLE channel count and speaker mask to a layout; true only
// for 2/0x3, 3/0x7, 4/0x603 or 0x33, 5/0x607 or 0x37, 6/0x60F or 0x3F.
bool layout_from_wave_mask(std::uint16_t channel_count, std::uint32_t mask, ChannelLayout& layout);

// Channel count 1..6; at most one LFE among the used speakers, flagged by
// `has_lfe` exactly; primary count 2/3/4/5 for AMODE 2/5/8/9 (other AMODE
// values are not count-checked). Speaker ids are not otherwise checked.
bool is_valid_layout(const ChannelLayout& layout);

// The default interleaved speaker order of a built-in layout, by name; empty
// for an unknown name.
std::vector<std::uint8_t> default_source_order(const ChannelLayout& layout);

}  // namespace tq::dts
