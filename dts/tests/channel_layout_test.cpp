// The five layouts, their names, WAVE speaker masks and the validity rule.
#include "dts/input/channel_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tq::dts;
// One-word aliases for the speaker ids, so the tables below read as speaker lists.
constexpr std::uint8_t L = kSpeakerL, R = kSpeakerR, C = kSpeakerC, Ls = kSpeakerLs, Rs = kSpeakerRs,
                       LFE = kSpeakerLfe;

// Each layout is checked against its core speaker order, which puts C first, and against the
// source order it expects from input, which puts C after L and R and LFE fourth.
TEST(ChannelLayout, TheFiveLayouts) {
    const struct {
        const ChannelLayout& layout;
        const char* name;
        int amode;
        int lfe;
        std::vector<std::uint8_t> core;
        std::vector<std::uint8_t> source;
    } cases[] = {
        {layout_2_0(), "2.0", 2, 0, {L, R}, {L, R}},
        {layout_3_0(), "3.0", 5, 0, {C, L, R}, {L, R, C}},
        {layout_4_0(), "4.0", 8, 0, {L, R, Ls, Rs}, {L, R, Ls, Rs}},
        {layout_5_0(), "5.0", 9, 0, {C, L, R, Ls, Rs}, {L, R, C, Ls, Rs}},
        {layout_5_1(), "5.1", 9, 1, {C, L, R, Ls, Rs, LFE}, {L, R, C, LFE, Ls, Rs}},
    };
    for (const auto& c : cases) {
        const ChannelLayout& l = c.layout;
        EXPECT_EQ(l.name, c.name);
        EXPECT_EQ(l.channels, c.core.size()) << c.name;
        EXPECT_EQ(l.amode, c.amode) << c.name;
        EXPECT_EQ(l.has_lfe, c.lfe) << c.name;
        EXPECT_EQ(std::vector<std::uint8_t>(l.speakers.begin(), l.speakers.begin() + l.channels), c.core) << c.name;
        // Slots past the channel count must hold 0, not leftovers.
        for (std::size_t i = l.channels; i < l.speakers.size(); ++i) EXPECT_EQ(l.speakers[i], 0) << c.name;
        EXPECT_EQ(default_source_order(l), c.source) << c.name;
        // The primary count leaves out the LFE: 5.1 has 6 channels and 5 primaries.
        EXPECT_EQ(primary_channel_count(l), c.core.size() - static_cast<std::size_t>(c.lfe));
        EXPECT_TRUE(is_valid_layout(l)) << c.name;

        ChannelLayout parsed;
        // Each layout's own name parses back to the same layout.
        ASSERT_TRUE(parse_layout_name(c.name, parsed));
        EXPECT_EQ(parsed.name, c.name);
    }
    ChannelLayout parsed;
    // "stereo" is the one alias, and it yields 2.0.
    ASSERT_TRUE(parse_layout_name("stereo", parsed));
    EXPECT_EQ(parsed.name, "2.0");
    // Names match exactly, so case, a trailing space and unknown layouts all fail, and a failed
    // parse leaves the output layout as it was.
    for (const char* bad : {"", "Stereo", "2.1", "5.1 ", "7.1", "mono", "1.0"}) {
        ChannelLayout untouched = layout_3_0();
        EXPECT_FALSE(parse_layout_name(bad, untouched)) << bad;
        EXPECT_EQ(untouched.name, "3.0");
    }
    // A default-constructed layout has no channels, so its source order is empty.
    EXPECT_TRUE(default_source_order(ChannelLayout{}).empty());
}

// Masks use the standard WAVE speaker bits; 4.0 and 5.0 accept surrounds on either the side pair
// (0x200, 0x400) or the back pair (0x10, 0x20), and 5.1 adds LFE (0x8).
TEST(ChannelLayout, WaveSpeakerMasks) {
    const struct {
        std::uint16_t channels;
        std::uint32_t mask;
        const char* layout;  // nullptr: refused
    } cases[] = {
        {2, 0x3, "2.0"},     {3, 0x7, "3.0"},     {4, 0x603, "4.0"},   {4, 0x33, "4.0"},   {5, 0x607, "5.0"},
        {5, 0x37, "5.0"},    {6, 0x60F, "5.1"},   {6, 0x3F, "5.1"},    {2, 0x0, nullptr},  {2, 0x33, nullptr},
        {1, 0x4, nullptr},   {2, 0x5, nullptr},   {3, 0xB, nullptr},   {4, 0x3F, nullptr}, {6, 0x63F, nullptr},
        {6, 0x60F | 0x80000000u, nullptr},        {8, 0x63F, nullptr}, {5, 0x60F, nullptr}, {6, 0x637, nullptr},
    };
    // A mask is refused when its bits do not make one of the five layouts for the given channel
    // count, such as 0x33 on two channels, 0x60F on five or any extra bit set.
    for (const auto& c : cases) {
        ChannelLayout l;
        const bool ok = layout_from_wave_mask(c.channels, c.mask, l);
        EXPECT_EQ(ok, c.layout != nullptr) << c.channels << " 0x" << std::hex << c.mask;
        // The name is only checked when the mask was accepted.
        if (ok && c.layout) {
            EXPECT_EQ(l.name, c.layout);
        }
    }
}

TEST(ChannelLayout, ValidityRule) {
    // Builds a layout straight from the fields, with no checks, so the rule itself is what the
    // cases test.
    auto make = [](std::vector<std::uint8_t> speakers, int amode, int lfe) {
        ChannelLayout l;
        for (std::size_t i = 0; i < speakers.size(); ++i) l.speakers[i] = speakers[i];
        l.channels = static_cast<std::uint8_t>(speakers.size());
        l.amode = static_cast<std::uint8_t>(amode);
        l.has_lfe = static_cast<std::uint8_t>(lfe);
        return l;
    };
    EXPECT_FALSE(is_valid_layout(ChannelLayout{}));                              // no channels
    EXPECT_TRUE(is_valid_layout(make({C}, 0, 0)));                               // AMODE 0: no count test
    EXPECT_TRUE(is_valid_layout(make({L, R, C}, 3, 0)));                         // unknown AMODE passes
    EXPECT_TRUE(is_valid_layout(make({L, L}, 2, 0)));                            // ids not otherwise checked
    EXPECT_FALSE(is_valid_layout(make({L, R, LFE}, 2, 0)));                      // LFE not flagged
    EXPECT_FALSE(is_valid_layout(make({L, R}, 2, 1)));                           // flag without LFE
    EXPECT_FALSE(is_valid_layout(make({C, L, R, Ls, LFE, LFE}, 9, 1)));          // two LFEs
    EXPECT_TRUE(is_valid_layout(make({L, R, LFE}, 2, 1)));                       // 2.1: AMODE 2 with LFE
    // Primaries are the channels other than the LFE, and each known AMODE needs its own primary
    // count.
    EXPECT_FALSE(is_valid_layout(make({C, L, R}, 2, 0)));                        // AMODE 2 needs 2
    EXPECT_FALSE(is_valid_layout(make({C, L, R, Ls}, 5, 0)));                    // AMODE 5 needs 3
    EXPECT_FALSE(is_valid_layout(make({C, L, R, LFE}, 8, 1)));                   // AMODE 8 needs 4 primaries
    // Four primaries satisfy AMODE 8 even though the ids are C, L, R and Ls rather than the 4.0
    // set, because only the count is checked.
    EXPECT_TRUE(is_valid_layout(make({C, L, R, Ls, LFE}, 8, 1)));
    EXPECT_FALSE(is_valid_layout(make({C, L, R, Ls, Rs, LFE}, 9, 0)));           // 5.1 without the flag
    ChannelLayout seven = layout_5_1();
    seven.channels = 7;
    // A count of seven over the 5.1 speaker list fails although the six stored ids and the flags
    // are unchanged.
    EXPECT_FALSE(is_valid_layout(seven));
}

}  // namespace
