// Tag numbers and the option loop's decisions (the printed texts and exit
// codes are checked on the program itself).
#include <gtest/gtest.h>

#include "alac/cli/command_line.h"

namespace {

// Each case starts the output at 999. The table shows what is accepted: leading blanks and one
// leading plus. It also shows what is refused: trailing blanks, a second sign, any minus (even
// "-0"), hex prefixes, an empty text and anything above 65535, including values that overflow 32
// or 64 bits.
TEST(TagNumbers, SingleNumbers) {
    struct Case {
        const char* text;
        bool ok;
        std::uint16_t value;
    };
    const Case cases[] = {
        {"0", true, 0},     {"7", true, 7},       {"65535", true, 65535}, {" 12", true, 12},
        {"65536", false, 0}, {"", false, 0},      {"0x10", false, 0},     {"12 ", false, 0},
        {"-1", false, 0},   {"-0", false, 0},     {"+3", true, 3},        {"abc", false, 0},
        {" +5", true, 5},   {"+-5", false, 0},    {"++5", false, 0},      {"+", false, 0},
        {"99999999999999999999", false, 0},       {"4294967299", false, 0},
    };
    for (const Case& c : cases) {
        std::uint16_t v = 999;
        EXPECT_EQ(tq::parse_tag_number(c.text, v), c.ok) << '"' << c.text << '"';
        // On failure the 999 must survive, so a refused text may not leave a partly parsed value
        // behind.
        EXPECT_EQ(v, c.ok ? c.value : 999) << '"' << c.text << '"';
    }
}

// Outputs start at 1 and 50. A lone "3" sets only the number and keeps the total at 50. Every
// refused text, "3/" or "70000/1" alike, leaves both at 1 and 50, so half of a pair is never
// written.
TEST(TagNumbers, Pairs) {
    struct Case {
        const char* text;
        bool ok;
        std::uint16_t number, total;
    };
    const Case cases[] = {
        {"3/12", true, 3, 12}, {"3", true, 3, 50},  {"0/0", true, 0, 0},  {"3/", false, 1, 50},
        {"/12", false, 1, 50}, {"3/4/5", false, 1, 50}, {"", false, 1, 50}, {"3/x", false, 1, 50},
        {"70000/1", false, 1, 50}, {"+5/+12", true, 5, 12}, {"5/-12", false, 1, 50},
    };
    for (const Case& c : cases) {
        std::uint16_t n = 1, t = 50;
        EXPECT_EQ(tq::parse_number_pair(c.text, n, t), c.ok) << c.text;
        EXPECT_EQ(n, c.number) << c.text;
        EXPECT_EQ(t, c.total) << c.text;
    }
}

// A single pass of the option loop over many flags. Where an output is given twice (-o, then
// --output), the later one wins, and paths keep the case they were given in.
TEST(CommandLine, OptionsAndTags) {
    const auto r = tq::parse_command_line({"--fast", "-A", "in.WAV", "--track", "3", "--tracktotal", "9",
                                           "--disk", "2/4", "--band", "B", "--year", "1999", "-o", "x.m4a",
                                           "--output", "OUT.M4A", "--overwrite", "--quiet", "--profile"});
    // The assertion stops here, with the loop's message, before any option of a refused run is
    // read.
    ASSERT_EQ(r.action, tq::CommandLineAction::run) << r.message;
    const tq::CommandLine& cl = r.options;
    EXPECT_TRUE(cl.fast && cl.overwrite && cl.quiet && cl.profile);
    EXPECT_EQ(cl.input_path, "in.WAV");
    EXPECT_EQ(cl.output_path, "OUT.M4A");
    EXPECT_EQ(cl.tags.track, 3);
    EXPECT_EQ(cl.tags.track_total, 9);  // --track 3 keeps the total
    EXPECT_EQ(cl.tags.disc, 2);
    EXPECT_EQ(cl.tags.disc_total, 4);
    EXPECT_EQ(cl.tags.album_artist, "B");
    EXPECT_EQ(cl.tags.date, "1999");
    // With no --encoder given, the encoder tag takes the program's banner name.
    EXPECT_EQ(cl.tags.encoder, "TQ-ALAC 1.0.1.0 - Quillmoor ALAC Encoder");

    // An explicitly empty --encoder clears that default instead of being ignored.
    const auto cleared = tq::parse_command_line({"a.wav", "b.m4a", "--encoder", ""});
    EXPECT_EQ(cleared.options.tags.encoder, "");
}

}  // namespace
