/*
 * Holds the five built-in layouts as one constant table and answers every lookup from it: the
 * named accessors return references into it, parse_layout_name matches by name,
 * layout_from_wave_mask goes through a mask table to a table index, and default_source_order finds
 * the interleaved order by name. is_valid_layout checks any layout, built-in or not, for internal
 * consistency.
 */
#include "dts/input/channel_layout.h"

namespace tq::dts {

namespace {

constexpr std::uint8_t L = kSpeakerL, R = kSpeakerR, C = kSpeakerC;
constexpr std::uint8_t Ls = kSpeakerLs, Rs = kSpeakerRs, LFE = kSpeakerLfe;

struct BuiltInLayout {
    ChannelLayout layout;
    std::array<std::uint8_t, 6> source_order;  // default interleaved order
};

// Row fields are speakers, channel count, AMODE, LFE flag and name; 5.0 and 5.1 share AMODE 9 and
// differ only in the LFE speaker and flag.
constexpr std::array<BuiltInLayout, 5> kBuiltIn = {{
    {{{L, R, 0, 0, 0, 0}, 2, 2, 0, "2.0"}, {L, R, 0, 0, 0, 0}},
    {{{C, L, R, 0, 0, 0}, 3, 5, 0, "3.0"}, {L, R, C, 0, 0, 0}},
    {{{L, R, Ls, Rs, 0, 0}, 4, 8, 0, "4.0"}, {L, R, Ls, Rs, 0, 0}},
    {{{C, L, R, Ls, Rs, 0}, 5, 9, 0, "5.0"}, {L, R, C, Ls, Rs, 0}},
    {{{C, L, R, Ls, Rs, LFE}, 6, 9, 1, "5.1"}, {L, R, C, LFE, Ls, Rs}},
}};

// Each surround layout has two rows, since a WAVE file may flag its surrounds as either the back
// or the side pair; both rows lead to the same layout.
struct MaskEntry {
    std::uint16_t channels;
    std::uint32_t mask;
    std::size_t layout;  // index into kBuiltIn
};

// Front pair 0x3, centre 0x4, LFE 0x8; surrounds as back pair (0x30) or
// side pair (0x600).
constexpr std::array<MaskEntry, 8> kMasks = {{
    {2, 0x3, 0},
    {3, 0x7, 1},
    {4, 0x603, 2},
    {4, 0x33, 2},
    {5, 0x607, 3},
    {5, 0x37, 3},
    {6, 0x60F, 4},
    {6, 0x3F, 4},
}};

}  // namespace

const ChannelLayout& layout_2_0() { return kBuiltIn[0].layout; }
const ChannelLayout& layout_3_0() { return kBuiltIn[1].layout; }
const ChannelLayout& layout_4_0() { return kBuiltIn[2].layout; }
const ChannelLayout& layout_5_0() { return kBuiltIn[3].layout; }
const ChannelLayout& layout_5_1() { return kBuiltIn[4].layout; }

std::uint32_t primary_channel_count(const ChannelLayout& layout) {
    return layout.has_lfe ? layout.channels - 1u : layout.channels;
}

// "stereo" is accepted as an alias of 2.0 before the table is searched; on success the caller
// receives a copy of the row.
bool parse_layout_name(std::string_view text, ChannelLayout& layout) {
    if (text == "stereo") {
        layout = layout_2_0();
        return true;
    }
    for (const auto& entry : kBuiltIn) {
        if (text == entry.layout.name) {
            layout = entry.layout;
            return true;
        }
    }
    return false;
}

bool layout_from_wave_mask(std::uint16_t channel_count, std::uint32_t mask, ChannelLayout& layout) {
    for (const auto& entry : kMasks) {
        if (entry.channels == channel_count && entry.mask == mask) {
            layout = kBuiltIn[entry.layout].layout;
            return true;
        }
    }
    return false;
}

bool is_valid_layout(const ChannelLayout& layout) {
    if (layout.channels < 1 || layout.channels > 6) return false;
    int lfe_count = 0;
    for (std::uint8_t i = 0; i < layout.channels; ++i) {
        if (layout.speakers[i] == kSpeakerLfe) ++lfe_count;
    }
    if (lfe_count > 1) return false;
    // A layout whose has_lfe disagrees with its speaker list fails here, for example six channels
    // with one LFE speaker but has_lfe 0.
    if (layout.has_lfe != (lfe_count == 1 ? 1 : 0)) return false;
    // For 5.1, six channels minus the LFE give 5, which AMODE 9 requires.
    const std::uint32_t primary = primary_channel_count(layout);
    switch (layout.amode) {
        case 2: return primary == 2;
        case 5: return primary == 3;
        case 8: return primary == 4;
        case 9: return primary == 5;
        default: return true;
    }
}

std::vector<std::uint8_t> default_source_order(const ChannelLayout& layout) {
    for (const auto& entry : kBuiltIn) {
        // Matched by name only, so a layout carrying a built-in name gets that row's order
        // whatever its speakers are.
        if (layout.name == entry.layout.name) {
            return {entry.source_order.begin(), entry.source_order.begin() + entry.layout.channels};
        }
    }
    return {};
}

}  // namespace tq::dts
