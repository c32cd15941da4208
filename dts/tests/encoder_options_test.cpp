// The option record as parse_options fills it: defaults, accepted spellings
// and the settings each option carries.
#include "dts/encoder_options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tq::dts::EncoderOptions;

// Puts a program name and the input and output paths ahead of the options, as parse_options
// expects. The strings in words stay alive for the whole call, so the pointers in argv remain
// valid.
EncoderOptions parse(std::vector<std::string> options) {
    std::vector<std::string> words{"tq-dts", "in.wav", "out.dts"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    return tq::dts::parse_options(static_cast<int>(argv.size()), argv.data());
}

TEST(EncoderOptions, Defaults) {
    const EncoderOptions o = parse({});
    EXPECT_EQ(o.bitrate, 768000);
    EXPECT_FALSE(o.raw);
    EXPECT_EQ(o.raw_sample_rate, 0);
    EXPECT_EQ(o.raw_format, 1);
    EXPECT_EQ(o.raw_layout.channels, 0);
    EXPECT_TRUE(o.raw_layout.name.empty());
    EXPECT_FALSE(o.span24_experimental);
    EXPECT_EQ(o.span24_mode, "absolute");
    EXPECT_EQ(o.rear_delay_ms, 20.0);
    EXPECT_EQ(o.crossover_hz, 80.0);
    EXPECT_EQ(o.lfe_gain_db, 0.0);
    // crossover_given and rear_delay_given stay false even though both values have defaults, so a
    // default can be told apart from an explicit setting.
    EXPECT_FALSE(o.matrix_decode || o.bass_management || o.thx || o.legacy || o.production_candidate || o.quiet ||
                 o.dev_matrix_memory_reference || o.crossover_given || o.rear_delay_given);
}

// A help word ends the scan: what follows is not read and the cross-checks do
// not run; a fault before it still stops the scan first.
TEST(EncoderOptions, HelpEndsTheScan) {
    using tq::dts::HelpRequest;
    EXPECT_EQ(parse({}).help, HelpRequest::none);
    EXPECT_EQ(parse({"--help", "--bogus"}).help, HelpRequest::standard);
    // -b here has no value, which would be a fault, yet the -h before it ends the scan first.
    EXPECT_EQ(parse({"-q", "-h", "-b"}).help, HelpRequest::standard);
    EXPECT_EQ(parse({"--bass-management", "--help-dev"}).help, HelpRequest::developer);  // no matrix check
    EXPECT_THROW(parse({"--bogus", "--help"}), std::runtime_error);
}

TEST(EncoderOptions, BitrateSpellings) {
    // Short forms such as 768 and 1411.2 are read as kbit/s and full forms such as 768000 as
    // bit/s. Leading spaces, hex and exponents are accepted, and 1411 and 1411.2 both give
    // 1411200. Values very close to a supported rate are taken as that rate, so 1411199.5 gives
    // 1411200.
    const struct {
        const char* text;
        int bitrate;
    } accepted[] = {
        {"768", 768000},          {" 768", 768000},         {"768.00009", 768000},  {"7.68e2", 768000},
        {"0x300", 768000},        {"768000", 768000},       {"1024", 1024000},      {"1024000", 1024000},
        {"1152", 1152000},        {"1152000.49", 1152000},  {"1411", 1411200},      {"1411.2", 1411200},
        {"1411.20005", 1411200},  {"1411200", 1411200},     {"1411200.4", 1411200}, {"1411199.5", 1411200},
    };
    for (const auto& c : accepted) {
        EXPECT_EQ(tq::dts::parse_bitrate(c.text), c.bitrate) << c.text;
        // Each spelling goes through parse_bitrate directly and through -b, so the option must use
        // the same conversion.
        EXPECT_EQ(parse({"-b", c.text}).bitrate, c.bitrate) << c.text;
    }
    // Repeating an option overwrites it.
    EXPECT_EQ(parse({"-b", "1411.2", "--bitrate", "1024"}).bitrate, 1024000);

    // Refused: 768.0002 is further from 768 than the accepted 768.00009, 1411.1 and 1411199.4 fall
    // outside 1411200's tolerance, and 10000 and 2e9 match no rate in either unit.
    for (const char* text : {"768.0002", "1411.1", "1411199.4", "10000", "2e9"}) {
        try {
            tq::dts::parse_bitrate(text);
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            // Every refused spelling gets the same message, which lists the four rates.
            EXPECT_STREQ(e.what(), "unsupported bitrate; use 768, 1024, 1152 or 1411") << text;
        }
    }
}

TEST(EncoderOptions, RawDescription) {
    // The sample rate accepts a leading space and a trailing unit word, so " 44100 Hz" reads as
    // 44100.
    const EncoderOptions o =
        parse({"--raw", "--pcm-format", "f32le", "--sample-rate", " 44100 Hz", "--layout", "stereo"});
    EXPECT_TRUE(o.raw);
    // As shown here and below, f32le maps to 3 and s16le to 0, while the default is 1.
    EXPECT_EQ(o.raw_format, 3);
    EXPECT_TRUE(o.raw_format_given);
    EXPECT_EQ(o.raw_sample_rate, 44100);
    EXPECT_TRUE(o.raw_layout_given);
    // The spelling stereo is stored under the name 2.0 with 2 channels.
    EXPECT_EQ(o.raw_layout.name, "2.0");
    EXPECT_EQ(o.raw_layout.channels, 2);

    // --layout may come before --raw, and when given twice the last one wins.
    const EncoderOptions p = parse({"--layout", "5.1", "--raw", "--sample-rate", "48000", "--pcm-format", "s16le",
                                    "--layout", "4.0"});
    EXPECT_EQ(p.raw_layout.name, "4.0");
    EXPECT_EQ(p.raw_format, 0);
}

TEST(EncoderOptions, Span24Modes) {
    const struct {
        const char* mode;
        int family;
        bool tmode;
    } cases[] = {
        {"absolute", 0, false},  {"absolute-tmode", 0, true}, {"absolute-jump", 0, false}, {"candidate", 0, false},
        {"candidate-jump", 0, false}, {"log", 1, false},      {"mask", 2, false},
    };
    for (const auto& c : cases) {
        // Each mode sets span24_family: 0 for the absolute and candidate variants, 1 for log and 2
        // for mask. Only absolute-tmode sets span24_tmode.
        const EncoderOptions o = parse({"--experimental-span24", c.mode});
        EXPECT_TRUE(o.span24_experimental);
        EXPECT_EQ(o.span24_mode, c.mode);
        EXPECT_EQ(o.span24_family, c.family) << c.mode;
        EXPECT_EQ(o.span24_tmode, c.tmode) << c.mode;
    }
    // No later mode clears the TMODE search.
    const EncoderOptions o = parse({"--experimental-span24", "absolute-tmode", "--experimental-span24", "log"});
    EXPECT_EQ(o.span24_mode, "log");
    EXPECT_EQ(o.span24_family, 1);
    EXPECT_TRUE(o.span24_tmode);
}

TEST(EncoderOptions, MatrixAndBassSettings) {
    // --bass-management is not given here, yet bass_management comes out true, and the crossover
    // stays at 80 despite the nearby value given.
    EncoderOptions o = parse({"--matrix-decode", "--thx", "--crossover", "80.0000000001", "--rear-delay", "12.5",
                              "--lfe-gain", "-3"});
    EXPECT_TRUE(o.matrix_decode && o.bass_management && o.thx && o.crossover_given && o.rear_delay_given);
    EXPECT_EQ(o.crossover_hz, 80.0);  // THX pins the crossover
    EXPECT_EQ(o.rear_delay_ms, 12.5);
    EXPECT_EQ(o.lfe_gain_db, -3.0);

    // --quiet and -q together are accepted, and both leave quiet set.
    o = parse({"--matrix-decode", "--bass-management", "--crossover", "120", "--quiet", "-q",
               "--dev-matrix-memory-reference"});
    EXPECT_FALSE(o.thx);
    EXPECT_EQ(o.crossover_hz, 120.0);
    EXPECT_TRUE(o.quiet && o.dev_matrix_memory_reference);

    o = parse({"--legacy"});
    EXPECT_TRUE(o.legacy);
}

TEST(EncoderOptions, ConversionErrorsKeepTheirOwnTypes) {
    // Conversion faults surface as std::invalid_argument or std::out_of_range, not as the
    // std::runtime_error that the other faults use.
    EXPECT_THROW(parse({"--crossover", "x"}), std::invalid_argument);
    EXPECT_THROW(parse({"--lfe-gain", "1e400"}), std::out_of_range);
    // 4294967296 is 2^32, one past the largest 32-bit unsigned value.
    EXPECT_THROW(parse({"--sample-rate", "4294967296"}), std::out_of_range);
}

}  // namespace
