/*
 * These tests cover the global profiling counters and the report built from them. A fixture clears
 * the counters and turns profiling on before each test, and restores both afterwards, because the
 * counters and the enable flag are shared by every test in the binary. The first group of tests
 * encodes one real packet through AlacSession and checks how many times each stage ran. The second
 * group fills the counter rows directly and compares the report text exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "alac/core/alac_session.h"
#include "alac/profile.h"

namespace tq {
namespace {

// The counter row is found by using the stage enum value as an index into profile_counters.
std::uint64_t calls(ProfileStage stage) { return profile_counters[static_cast<int>(stage)].calls; }

class AlacProfile : public ::testing::Test {
protected:
    // The counters are cleared before profiling is enabled, so counts from earlier tests cannot
    // leak into this one.
    void SetUp() override {
        reset_profile_counters();
        profile_enabled = true;
    }
    // Profiling is turned off again so that encodes in later, unrelated tests add nothing to the
    // counters.
    void TearDown() override {
        profile_enabled = false;
        reset_profile_counters();
    }

    // One 16-bit stereo packet of a quiet tone (it codes compressed).
    void encode_one_stereo_packet(bool fast) {
        // The session is set up at 44100 Hz, 16 bits, 2 channels, and the sink callback counts the
        // packets it receives.
        AlacSession session;
        std::string error;
        std::uint32_t packets = 0;
        ASSERT_TRUE(session.initialize({44100, 16, 2, 0}, fast, error,
                                       [&](const AlacPacket& packet, std::string&) {
                                           ++packets;
                                           // 4096 frames × 2 channels × 2 bytes = 16384 raw bytes,
                                           // so any packet under that size was coded compressed
                                           // rather than escaped.
                                           EXPECT_LT(packet.bytes, 4096u * 4);  // compressed, not escaped
                                           return true;
                                       }));
        std::vector<std::int32_t> left(4096), right(4096);
        for (int i = 0; i < 4096; ++i) {
            left[i] = static_cast<std::int32_t>(6000 * std::sin(0.03 * i));
            right[i] = static_cast<std::int32_t>(5000 * std::sin(0.021 * i + 1));
        }
        const std::int32_t* channels[] = {left.data(), right.data()};
        ASSERT_TRUE(session.push_pcm(channels, 4096, error)) << error;
        // Finishing flushes the 4096 pushed frames, which fill exactly one packet.
        ASSERT_TRUE(session.finish(error)) << error;
        EXPECT_EQ(packets, 1u);
    }
};

// One compressed 16-bit stereo packet of the full search: six mixer calls
// (five resolutions on an eighth, then the whole packet), 16 coder calls
// (10 + 4 estimates, 2 final passes), 44 predictor runs (10 + 2 x 16 + 2),
// of which 16 to 18 at order 4 (the final passes count under the order each
// channel chose) and the rest at order 8.
TEST_F(AlacProfile, CallCountsOfOneStereoPacket) {
    encode_one_stereo_packet(false);
    EXPECT_EQ(calls(ProfileStage::encode_total), 1u);
    EXPECT_EQ(calls(ProfileStage::interleave_pack), 1u);
    EXPECT_EQ(calls(ProfileStage::packet_sink), 1u);
    EXPECT_EQ(calls(ProfileStage::stereo_mix16), 6u);
    EXPECT_EQ(calls(ProfileStage::adaptive_golomb), 16u);
    EXPECT_EQ(calls(ProfileStage::dynamic_predictor), 44u);
    EXPECT_GE(calls(ProfileStage::predictor_4_tap), 16u);
    EXPECT_LE(calls(ProfileStage::predictor_4_tap), 18u);
    EXPECT_EQ(calls(ProfileStage::predictor_4_tap) + calls(ProfileStage::predictor_8_tap), 44u);
    EXPECT_EQ(calls(ProfileStage::predictor_0_tap), 0u);
    EXPECT_EQ(calls(ProfileStage::predictor_31_delta), 0u);
    EXPECT_EQ(calls(ProfileStage::predictor_general), 0u);
    // Row 0 must also have gathered cycles, not only calls, so timing is recorded as well as
    // counting.
    EXPECT_GT(profile_counters[0].cycles, 0u);
}

// The fast mode does no search. It makes one mixer call, one 8-tap predictor run per channel and
// one coder call per channel.
TEST_F(AlacProfile, CallCountsOfOneFastStereoPacket) {
    encode_one_stereo_packet(true);
    EXPECT_EQ(calls(ProfileStage::encode_total), 1u);
    EXPECT_EQ(calls(ProfileStage::stereo_mix16), 1u);
    EXPECT_EQ(calls(ProfileStage::dynamic_predictor), 2u);
    EXPECT_EQ(calls(ProfileStage::predictor_8_tap), 2u);
    EXPECT_EQ(calls(ProfileStage::predictor_4_tap), 0u);
    EXPECT_EQ(calls(ProfileStage::adaptive_golomb), 2u);
}

TEST_F(AlacProfile, NothingCountedWhileDisabled) {
    // Profiling is switched off after SetUp has enabled it, so this test checks the disabled path.
    profile_enabled = false;
    encode_one_stereo_packet(false);
    for (const StageCounter& row : profile_counters) {
        EXPECT_EQ(row.calls, 0u);
        EXPECT_EQ(row.cycles, 0u);
    }
    ::testing::internal::CaptureStdout();
    print_profile_report();
    // stdout is flushed before the capture ends, so any buffered report text would be caught and
    // the test would fail on it.
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// The row is overwritten with the given cycles and calls, bypassing the encoder entirely.
void set_row(ProfileStage stage, std::uint64_t cycles, std::uint64_t n) {
    profile_counters[static_cast<int>(stage)] = StageCounter{cycles, n};
}

// Each stage's percentage is its cycles over the total of 1000, so 300 gives 30.00%. The "Other"
// line is 1000 − (100 + 300 + 200) = 400, taken from the mixer, predictor and coder rows only. The
// predictor path table divides by the dynamic predictor's 300 cycles, so 120 gives 40.00%.
TEST_F(AlacProfile, ReportText) {
    set_row(ProfileStage::encode_total, 1000, 1);
    set_row(ProfileStage::interleave_pack, 50, 1);
    set_row(ProfileStage::stereo_mix16, 100, 6);
    set_row(ProfileStage::dynamic_predictor, 300, 44);
    set_row(ProfileStage::adaptive_golomb, 200, 16);
    set_row(ProfileStage::packet_sink, 25, 1);
    set_row(ProfileStage::predictor_4_tap, 120, 16);
    set_row(ProfileStage::predictor_8_tap, 180, 28);
    const std::string expected =
        "\n"
        "TQ-ALAC internal profile (RDTSC cycles; profiling build instrumentation enabled)\n"
        "Stage                            Cycles   % Encode        Calls\n"
        "Apple Encode total                 1000    100.00%            1\n"
        "PCM interleave/pack                  50      5.00%            1\n"
        "Stereo matrix (mix16)               100     10.00%            6\n"
        "Dynamic predictor                   300     30.00%           44\n"
        "Adaptive Golomb                     200     20.00%           16\n"
        "M4A packet sink                      25      2.50%            1\n"
        "Predictor: 0-tap                      0      0.00%            0\n"
        "Predictor: 4-tap                    120     12.00%           16\n"
        "Predictor: 8-tap                    180     18.00%           28\n"
        "Predictor: 31/delta                   0      0.00%            0\n"
        "Predictor: general                    0      0.00%            0\n"
        "Other Apple encode work             400     40.00%\n"
        "\n"
        "Predictor path breakdown\n"
        "Path                             Cycles  % Predictor        Calls\n"
        "Predictor: 0-tap                      0        0.00%            0\n"
        "Predictor: 4-tap                    120       40.00%           16\n"
        "Predictor: 8-tap                    180       60.00%           28\n"
        "Predictor: 31/delta                   0        0.00%            0\n"
        "Predictor: general                    0        0.00%            0\n"
        "Note: stage percentages are diagnostic, not wall-clock benchmark results.\n";
    // profile_report_text must return exactly the text that print_profile_report writes.
    EXPECT_EQ(profile_report_text(), expected);
    ::testing::internal::CaptureStdout();
    print_profile_report();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

// Inner stages above the total drop the "Other" line; a zero total or a zero
// predictor row gives 0.00 percentages.
TEST_F(AlacProfile, ReportEdgeRows) {
    // Only the predictor row is set, so the total is 0. That row shows 0.00% instead of dividing
    // by zero, and the "Other" line is left out because the inner stages exceed the total.
    set_row(ProfileStage::dynamic_predictor, 500, 3);
    const std::string text = profile_report_text();
    EXPECT_EQ(text.find("Other Apple encode work"), std::string::npos);
    EXPECT_NE(text.find("Dynamic predictor                   500      0.00%            3\n"), std::string::npos);

    // With every row at zero, the "Other" line comes back showing 0, and the predictor path rows
    // show 0.00%.
    reset_profile_counters();
    const std::string empty = profile_report_text();
    EXPECT_NE(empty.find("Other Apple encode work               0      0.00%\n"), std::string::npos);
    EXPECT_NE(empty.find("Predictor: 8-tap                      0        0.00%            0\n"), std::string::npos);
}

}  // namespace
}  // namespace tq
