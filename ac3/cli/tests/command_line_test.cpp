/*
 * Tests parse_command_line and check_command_line together. Each case puts two positional paths
 * before its options, then either expects the exact text of the first refusal or reads back the
 * parsed fields. The refusal table covers spellings, failures of the standard string-to-number
 * conversions, numeric ranges, values that are only checked when their stage is in use, and
 * conflicts whose message depends on which option came first. The value test checks that each
 * option lands in its field, that a repeated value option keeps its last value, and the defaults
 * when no option is given.
 */
#include "ac3/cli/command_line.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq::ac3 {
namespace {

// Options is taken by value so the two paths can be inserted in front of a copy; ValuesAndFlags
// asserts that they come back as the input and output paths.
CommandLine parse(std::vector<std::string> options) {
    options.insert(options.begin(), {"in.wav", "out.ac3"});
    return parse_command_line(options);
}

// The message of whatever parsing and checking throw ("" when nothing).
std::string refusal(const std::vector<std::string>& options) {
    try {
        check_command_line(parse(options));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(Ac3CommandLineParse, RefusalTable) {
    // The bitrate refusal lists the 19 legal rates at 48 kHz, and both 450 and 0 are outside them.
    // Further down, " 448k" still passes, because conversion skips the leading space and stops at
    // the k.
    const std::string bitrate =
        "Unsupported AC-3 bitrate at 48 kHz (legal values: "
        "32,40,48,56,64,80,96,112,128,160,192,224,256,320,384,448,512,576,640 kbps)";
    // Each case holds the options that follow the two paths and the exact message of the first
    // refusal, or empty when both parsing and checking accept. A nan crossover or lfe gain is
    // refused only once --bass-management or --thx puts it in use.
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // Names are matched exactly, so wrong case, the name=value form and short flags are unknown.
    // So is a value option with nothing after it, such as --bitrate alone or a trailing
    // --rear-delay. The conflict message depends on order: --generate-lfe then --thx names --thx,
    // while --thx first or a repeated --generate-lfe or --bass-management names --bass-management.
    // --bass-management followed by --thx is accepted. 7000 dB is refused under the finite-gain
    // message, but -inf dB is accepted.
    const std::vector<Case> cases = {
        {{"--bitrate"}, "Unknown option: --bitrate"},
        {{"--quiet", "--rear-delay"}, "Unknown option: --rear-delay"},
        {{"--Bitrate", "448"}, "Unknown option: --Bitrate"},
        {{"--bitrate=448"}, "Unknown option: --bitrate=448"},
        {{"-q"}, "Unknown option: -q"},
        {{"--bitrate", "450"}, bitrate},
        {{"--bitrate", "0"}, bitrate},
        {{"--bitrate", "abc"}, "invalid stoul argument"},
        {{"--bitrate", "-448"}, "invalid stoul argument"},
        {{"--bitrate", "4294967744"}, "stoul argument out of range"},  // 448 + 2^32 must not wrap
        {{"--dialnorm", "x"}, "invalid stoi argument"},
        {{"--dialnorm", "99999999999"}, "stoi argument out of range"},
        {{"--dialnorm", "0"}, "dialnorm must be -31..-1 dB"},
        {{"--dialnorm", "-32"}, "dialnorm must be -31..-1 dB"},
        {{"--rear-delay", "10"}, "--rear-delay is only valid with --matrix-decode"},
        {{"--matrix-decode", "--rear-delay", "41"}, "--rear-delay must be within 0..40 ms"},
        {{"--matrix-decode", "--rear-delay", "40.0001"}, "--rear-delay must be within 0..40 ms"},
        {{"--matrix-decode", "--rear-delay", "-0.5"}, "--rear-delay must be within 0..40 ms"},
        {{"--matrix-decode", "--rear-delay", "nan"}, "--rear-delay must be within 0..40 ms"},
        {{"--matrix-decode", "--rear-delay", "inf"}, "--rear-delay must be within 0..40 ms"},
        {{"--rear-delay", "41"}, "--rear-delay must be within 0..40 ms"},  // range before the matrix rule
        {{"--rear-delay", "ms"}, "invalid stod argument"},
        {{"--crossover", "1e999"}, "stod argument out of range"},
        {{"--generate-lfe", "--thx"}, "choose only one of --generate-lfe or --thx"},
        {{"--thx", "--generate-lfe"}, "choose only one of --generate-lfe or --bass-management"},
        {{"--thx", "--bass-management"}, "choose only one of --generate-lfe or --bass-management"},
        {{"--generate-lfe", "--generate-lfe"}, "choose only one of --generate-lfe or --bass-management"},
        {{"--bass-management", "--bass-management"}, "choose only one of --generate-lfe or --bass-management"},
        {{"--surround-mix-gain", "nan"}, "--surround-mix-gain must give a finite gain"},
        {{"--surround-mix-gain", "inf"}, "--surround-mix-gain must give a finite gain"},
        {{"--surround-mix-gain", "7000"}, "--surround-mix-gain must give a finite gain"},
        {{"--bass-management", "--crossover", "nan"}, "crossover must be within 40..120 Hz"},
        {{"--thx", "--lfe-gain", "nan"}, "lfe gain must be within -12..+6 dB"},
        // Accepted: conversion stops at the first character that does not fit;
        // values of stages that are not in use are not checked.
        {{"--bitrate", " 448k"}, ""},
        {{"--dialnorm", "-1"}, ""},
        {{"--bass-management", "--thx"}, ""},
        {{"--crossover", "nan", "--lfe-gain", "nan"}, ""},
        {{"--surround-mix-gain", "-inf"}, ""},
        {{"--matrix-decode", "--rear-delay", "0"}, ""},
        {{"--matrix-decode", "--rear-delay", "40"}, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& o : c.options) joined += o + " ";
        // The joined options are streamed into the failure message so a failing row can be
        // identified.
        EXPECT_EQ(refusal(c.options), c.message) << joined;
    }
}

TEST(Ac3CommandLineParse, ValuesAndFlags) {
    // Giving --thx together with --bass-management keeps bass_mode at kBassManagement and sets thx
    // as well.
    const CommandLine cmd = parse({"--bitrate", "192", "--dialnorm", "-20", "--surround-mix-gain", "-6",
                                   "--no-peak-guard", "--bass-management", "--thx", "--crossover", "90",
                                   "--lfe-gain", "-3", "--force-generate-lfe", "--matrix-decode", "--rear-delay",
                                   "12.5", "--no-coupling", "--no-coupling-coordinate-reuse", "--no-block-switching",
                                   "--legacy-transient-detector", "--no-exponent-adaptation", "--no-streaming",
                                   "--quiet", "--preflight", "--spectral-analysis", "--bitrate", "256"});
    EXPECT_EQ(cmd.input_path, "in.wav");
    EXPECT_EQ(cmd.output_path, "out.ac3");
    EXPECT_EQ(cmd.encoder.bitrate_kbps, 256u);  // the later value wins
    EXPECT_EQ(cmd.encoder.dialnorm_db, -20);
    // The four --no-... encoder switches and --legacy-transient-detector each clear one encoder
    // field, so their integer sum must be 0.
    EXPECT_EQ(cmd.encoder.coupling + cmd.encoder.coupling_coordinate_reuse + cmd.encoder.block_switching +
                  cmd.encoder.hierarchical_transient_detector + cmd.encoder.exponent_adaptation,
              0);
    EXPECT_EQ(cmd.preprocess.surround_mix_gain_db, -6.0);
    EXPECT_EQ(cmd.preprocess.peak_guard, 0);
    EXPECT_EQ(cmd.preprocess.bass_mode, kBassManagement);
    EXPECT_EQ(cmd.preprocess.thx, 1);
    EXPECT_EQ(cmd.preprocess.crossover_hz, 90.0);
    EXPECT_EQ(cmd.preprocess.crossover_given, 1);
    EXPECT_EQ(cmd.preprocess.lfe_gain_db, -3.0);
    EXPECT_EQ(cmd.preprocess.force_generate_lfe, 1);
    EXPECT_TRUE(cmd.matrix_decode && cmd.rear_delay_given && cmd.no_streaming && cmd.quiet && cmd.preflight &&
                cmd.spectral_analysis);
    EXPECT_EQ(cmd.rear_delay_ms, 12.5);

    const CommandLine defaults = parse({});
    EXPECT_EQ(defaults.encoder.bitrate_kbps, 448u);
    EXPECT_EQ(defaults.encoder.dialnorm_db, -31);
    // -3.010299956639812 is 10·log10(0.5), and it is compared exactly.
    EXPECT_EQ(defaults.preprocess.surround_mix_gain_db, -3.010299956639812);
    EXPECT_EQ(defaults.rear_delay_ms, 20.0);
    EXPECT_FALSE(defaults.rear_delay_given);
}

}  // namespace
}  // namespace tq::ac3
