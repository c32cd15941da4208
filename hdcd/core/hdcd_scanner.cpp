/*
 * Detects HDCD packets without changing the samples, running a separate pair of channel receivers
 * for each candidate LSB position. Init chooses how many positions to try from the sample width.
 * Scan_block feeds every position every frame, and the receivers keep their state across calls.
 * The summary comes from the receivers of the position that decoded the most valid packets.
 */
#include "hdcd/core/hdcd_scanner.h"

#include <cstring>

namespace tq::hdcd {

void hdcd_scanner_init(HdcdScanner* scanner, std::uint32_t sample_rate, std::uint32_t bits) {
    std::memset(scanner, 0, sizeof *scanner);
    scanner->sample_rate = sample_rate;
    scanner->bits = bits;
    // Widths of 20 bits or fewer try only bit 0.
    scanner->position_count = bits > 20 ? kScanPositionsMax : 1;
    for (std::uint32_t p = 0; p < scanner->position_count; ++p) {
        HdcdScanPosition& position = scanner->positions[p];
        position.shift = p;
        hdcd_channel_init(&position.left, sample_rate);
        hdcd_channel_init(&position.right, sample_rate);
    }
}

void hdcd_scan_block(HdcdScanner* scanner, const std::int32_t* interleaved, int frames) {
    for (std::uint32_t p = 0; p < scanner->position_count; ++p) {
        HdcdScanPosition& position = scanner->positions[p];
        const std::uint32_t shift = position.shift;
        for (int n = 0; n < frames; ++n) {
            const auto x = static_cast<std::uint32_t>(interleaved[2 * static_cast<std::ptrdiff_t>(n)]);
            const auto y = static_cast<std::uint32_t>(interleaved[2 * static_cast<std::ptrdiff_t>(n) + 1]);
            hdcd_channel_feed_bit(&position.left, static_cast<int>((x >> shift) & 1u));
            hdcd_channel_feed_bit(&position.right, static_cast<int>((y >> shift) & 1u));
            // Unlike the decoder, a mismatch counts only while both timers are running.
            if (position.left.timer > 0 && position.right.timer > 0 &&
                hdcd_gain_nibble(&position.left) != hdcd_gain_nibble(&position.right)) {
                position.gain_mismatch += 1;
            }
            hdcd_channel_tick_timer(&position.left);
            hdcd_channel_tick_timer(&position.right);
        }
    }
}

void hdcd_scanner_summary(const HdcdScanner* scanner, HdcdSummary* summary) {
    // Only a strictly larger count replaces the best, so ties go to the lower bit and positions
    // without packets never win.
    int best = -1;
    int best_packets = 0;
    for (std::uint32_t p = 0; p < scanner->position_count; ++p) {
        const HdcdScanPosition& position = scanner->positions[p];
        const int packets =
            position.left.packets_a + position.left.packets_b + position.right.packets_a + position.right.packets_b;
        if (packets > best_packets) {
            best = static_cast<int>(p);
            best_packets = packets;
        }
    }
    if (best < 0) {
        std::memset(summary, 0, sizeof *summary);
        summary->bit_position = -1;
        return;
    }
    const HdcdScanPosition& winner = scanner->positions[best];
    hdcd_make_summary(&winner.left, &winner.right, winner.gain_mismatch, static_cast<int>(winner.shift), summary);
}

}  // namespace tq::hdcd
