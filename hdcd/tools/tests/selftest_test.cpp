// --selftest checks what it reports: a damaged table entry turns it into a
// failure that names the check.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hdcd/core/hdcd_tables.h"
#include "hdcd/tools/selftest.h"

namespace {

using tq::hdcd::SelftestResult;
using tq::hdcd::SelftestTables;

TEST(Selftest, PassesOnTheBuiltInTablesAndFailsOnEachDamage) {
    SelftestResult result;
    // The built-in tables must pass every check before any damage is applied.
    ASSERT_TRUE(tq::hdcd::selftest_check(tq::hdcd::selftest_builtin_tables(), &result));
    EXPECT_TRUE(result.packet_ready);

    const SelftestTables builtin = tq::hdcd::selftest_builtin_tables();
    struct Damage {
        const char* name;
        int pe_index;        // -1: none
        std::int64_t pe_add;
        int gain_index;      // -1: none
        int pe_size;
        // Member pointer to the result flag this damage must turn false.
        bool SelftestResult::*fails;
    };
    const Damage damages[] = {
        {"lower anchor", 0, 0x100, -1, 9856, &SelftestResult::peak_extend_lower},
        {"upper anchor 32767", 32767 - 22913, -0x100, -1, 9856, &SelftestResult::peak_extend_upper},
        {"upper anchor 32768", 9855, -0x100, -1, 9856, &SelftestResult::peak_extend_upper},
        {"entry two units off its line", 5000, 0x200, -1, 9856, &SelftestResult::peak_extend_lines},
        {"entry with low bits", 6000, 1, -1, 9856, &SelftestResult::peak_extend_lines},
        {"short Peak Extend table", -1, 0, -1, 9855, &SelftestResult::peak_extend_size},
        {"unity gain", -1, 0, 0, 9856, &SelftestResult::gain_unity},
        {"-0.5 dB gain", -1, 0, 128, 9856, &SelftestResult::gain_half_db},
        {"-7.5 dB gain", -1, 0, 1920, 9856, &SelftestResult::gain_deepest},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        // Fresh copies each round, so only one damage is present at a time.
        std::vector<std::uint32_t> pe(builtin.peak_extend, builtin.peak_extend + tq::hdcd::kPeakExtendSize);
        std::vector<std::int32_t> gain(builtin.low_level_gain, builtin.low_level_gain + tq::hdcd::kLowLevelGainSize);
        if (d.pe_index >= 0) pe[static_cast<std::size_t>(d.pe_index)] += static_cast<std::uint32_t>(d.pe_add);
        // Gain damage lowers the chosen entry by one.
        if (d.gain_index >= 0) gain[static_cast<std::size_t>(d.gain_index)] -= 1;
        const SelftestTables damaged{pe.data(), d.pe_size, gain.data(), tq::hdcd::kLowLevelGainSize};
        EXPECT_FALSE(tq::hdcd::selftest_check(damaged, &result));
        EXPECT_FALSE(result.*(d.fails));

        testing::internal::CaptureStdout();
        EXPECT_EQ(tq::hdcd::run_selftest(damaged), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        // The output must begin with the failure headline.
        EXPECT_EQ(out.rfind("Self-test: FAIL\n", 0), 0u) << out;
        EXPECT_NE(out.find("FAIL", 5), std::string::npos) << out;
    }
}

}  // namespace
