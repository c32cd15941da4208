// --selftest: checks the transfer tables against their anchors and a
// hand-built packet through the receiver, and says what held.
#pragma once

#include <cstdint>

namespace tq::hdcd {

struct SelftestTables {
    const std::uint32_t* peak_extend;
    int peak_extend_size;
    const std::int32_t* low_level_gain;
    int low_level_gain_size;
};

struct SelftestResult {
    bool packet_ready;          // hand-built A and B packets decode to their controls
    bool peak_extend_size;
    bool peak_extend_lower;     // 22913 -> 0x2CC08300
    bool peak_extend_upper;     // 32767 -> 0x7FF38000, 32768 -> 0x80000000
    bool peak_extend_lines;     // every entry within one unit of its segment line
    bool gain_size;
    bool gain_unity;            // [0] = 0x800000
    bool gain_half_db;          // [128] = 0x78D6FC
    bool gain_deepest;          // [1920] = 0x35FA26
};

// The program's own tables.
SelftestTables selftest_builtin_tables();

// Runs every check; true when all hold.
bool selftest_check(const SelftestTables& tables, SelftestResult* result);

// Prints the result lines; returns the exit code (0 pass, 1 fail).
int run_selftest(const SelftestTables& tables);

}  // namespace tq::hdcd
