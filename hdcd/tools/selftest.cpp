/*
 * Checks a set of transfer tables and the packet receiver against fixed expectations and reports
 * which held. selftest_check fills a SelftestResult flag by flag. packets_decode drives a
 * hand-built bit stream through a scrambler into an HdcdChannel. The table checks compare sizes, a
 * few anchor entries and, for the Peak Extend table, every entry against the straight line of its
 * segment. run_selftest prints a short summary on a pass and every flag on a failure, and turns
 * the outcome into the exit code.
 */
#include "hdcd/tools/selftest.h"

#include <cstdio>

#include "hdcd/core/hdcd_channel.h"
#include "hdcd/core/hdcd_scrambler.h"
#include "hdcd/core/hdcd_tables.h"

namespace tq::hdcd {

namespace {

// Sends `bits` (most significant first) through the scrambler into the receiver.
void send_bits(HdcdScrambler* scrambler, HdcdChannel* channel, std::uint32_t bits, int count) {
    for (int k = count - 1; k >= 0; --k) {
        hdcd_channel_feed_bit(channel, hdcd_scramble_bit(scrambler, static_cast<int>((bits >> k) & 1u)));
    }
}

// A type-B packet for -4 dB, then a type-A packet with Peak Extend and a
// gain field of 2 (-2 dB), each after a stretch of zeros.
bool packets_decode() {
    // One scrambler feeds both packets, so its state carries across the zero gap between them; the
    // expected timer, 88200, is twice the 44100 passed to hdcd_channel_init.
    HdcdScrambler scrambler{};
    HdcdChannel channel;
    hdcd_channel_init(&channel, 44100);
    send_bits(&scrambler, &channel, 0, 30);
    send_bits(&scrambler, &channel, 0x7E0FA006u, 32);
    // The control byte 0x08 followed by its complement 0xF7.
    send_bits(&scrambler, &channel, 0x08F7u, 16);
    const bool b_ok = channel.packets_b == 1 && channel.control == 0x08 && channel.timer == 88200;
    send_bits(&scrambler, &channel, 0, 30);
    send_bits(&scrambler, &channel, 0x7E0FA005u, 32);
    send_bits(&scrambler, &channel, 0x12u, 8);
    const bool a_ok = channel.packets_a == 1 && channel.control == 0x14;
    // Counters accumulate over both packets, so exactly two sync words and no errors may have been
    // seen in total.
    return b_ok && a_ok && channel.packet_errors == 0 && channel.sync_hits == 2;
}

// Walks magnitudes upward, moving to the next segment once that segment's from is at or below the
// magnitude; this needs kPeakExtendSegments sorted by from. The line is entry + (magnitude - from)
// * step * 256. Each table value must lie within 256 of it and have its low 8 bits clear. The
// 64-bit arithmetic keeps values as large as 0x80000000 from overflowing.
bool entries_on_segment_lines(const std::uint32_t* table) {
    int segment = 0;
    for (int i = 0; i < kPeakExtendSize; ++i) {
        const int magnitude = kPeakExtendFirst + i;
        while (segment + 1 < kPeakExtendSegmentCount && kPeakExtendSegments[segment + 1].from <= magnitude) {
            ++segment;
        }
        const PeakExtendSegment& s = kPeakExtendSegments[segment];
        const std::int64_t line =
            static_cast<std::int64_t>(s.entry) + static_cast<std::int64_t>(magnitude - s.from) * s.step * 256;
        const std::int64_t deviation = static_cast<std::int64_t>(table[i]) - line;
        if (deviation > 256 || deviation < -256 || (table[i] & 0xFFu) != 0) {
            return false;
        }
    }
    return true;
}

const char* ok(bool held) {
    return held ? "OK" : "FAIL";
}

}  // namespace

SelftestTables selftest_builtin_tables() {
    return {peak_extend_table(), kPeakExtendSize, low_level_gain_table(), kLowLevelGainSize};
}

bool selftest_check(const SelftestTables& tables, SelftestResult* result) {
    *result = SelftestResult{};
    result->packet_ready = packets_decode();
    // Anchors are read only after their size check passes, so the fixed indexes, up to 9855 here
    // and 1920 for the gain table, stay inside the tables.
    result->peak_extend_size = tables.peak_extend_size == 9856;
    if (result->peak_extend_size) {
        result->peak_extend_lower = tables.peak_extend[0] == 0x2CC08300u;
        // Index 32767 - kPeakExtendFirst holds magnitude 32767; 9855 is the last entry.
        result->peak_extend_upper =
            tables.peak_extend[32767 - kPeakExtendFirst] == 0x7FF38000u && tables.peak_extend[9855] == 0x80000000u;
        result->peak_extend_lines = entries_on_segment_lines(tables.peak_extend);
    }
    result->gain_size = tables.low_level_gain_size == 1921;
    if (result->gain_size) {
        result->gain_unity = tables.low_level_gain[0] == 0x800000;
        result->gain_half_db = tables.low_level_gain[128] == 0x78D6FC;
        result->gain_deepest = tables.low_level_gain[1920] == 0x35FA26;
    }
    return result->packet_ready && result->peak_extend_size && result->peak_extend_lower &&
           result->peak_extend_upper && result->peak_extend_lines && result->gain_size && result->gain_unity &&
           result->gain_half_db && result->gain_deepest;
}

int run_selftest(const SelftestTables& tables) {
    SelftestResult r;
    if (selftest_check(tables, &r)) {
        std::puts("Self-test: PASS");
        std::puts("  native packet state: ready");
        std::puts("  Peak Extend table size: 9856");
        std::puts("  Peak Extend lower anchor: OK");
        std::puts("  Peak Extend upper anchor: OK");
        std::puts("  Low-Level Gain unity anchor: OK");
        std::puts("  Low-Level Gain -7.5 dB anchor: OK");
        return 0;
    }
    std::puts("Self-test: FAIL");
    std::printf("  native packet state: %s\n", r.packet_ready ? "ready" : "FAIL");
    // Prints the size actually given, marked only when it differs from the expected one.
    std::printf("  Peak Extend table size: %d%s\n", tables.peak_extend_size, r.peak_extend_size ? "" : " (FAIL)");
    std::printf("  Peak Extend lower anchor: %s\n", ok(r.peak_extend_lower));
    std::printf("  Peak Extend upper anchor: %s\n", ok(r.peak_extend_upper));
    std::printf("  Peak Extend segment lines: %s\n", ok(r.peak_extend_lines));
    std::printf("  Low-Level Gain table size: %d%s\n", tables.low_level_gain_size, r.gain_size ? "" : " (FAIL)");
    std::printf("  Low-Level Gain unity anchor: %s\n", ok(r.gain_unity));
    // The printed labels put 256 gain entries per dB: [128] is -0.5 dB and [1920] is -7.5 dB.
    std::printf("  Low-Level Gain -0.5 dB anchor: %s\n", ok(r.gain_half_db));
    std::printf("  Low-Level Gain -7.5 dB anchor: %s\n", ok(r.gain_deepest));
    return 1;
}

}  // namespace tq::hdcd
