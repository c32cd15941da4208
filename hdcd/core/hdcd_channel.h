// One channel's HDCD packet receiver: the descrambled LSB window, the packet
// judge, the control in force with its code-detect timer, and the counters.
#pragma once

#include <cstdint>

namespace tq::hdcd {

inline constexpr std::uint8_t kControlPeakExtend = 0x10;
inline constexpr std::uint8_t kControlTransientFilter = 0x20;
inline constexpr std::uint32_t kPacketKindA = 5;
inline constexpr std::uint32_t kPacketKindB = 6;

struct HdcdChannel {
    std::uint64_t window;         // the last 64 LSBs, newest in bit 0
    int readahead;                // bits still to collect after a sync word
    std::uint32_t pending_kind;   // kPacketKindA / kPacketKindB while collecting, else 0
    std::uint64_t bits_seen;
    std::uint64_t last_packet_pos;
    int packets_a;
    int packets_b;
    int packet_errors;
    int sync_hits;
    int pe_packets;
    int tf_packets;
    int gain_histogram[16];
    std::uint8_t max_gain;
    std::uint8_t last_control;
    std::uint8_t control;         // the control byte in force, 0 when none
    int timer;                    // samples left before the control expires
    std::uint32_t timer_reload;   // 2 x sample rate
    std::uint32_t timer_expirations;
    std::uint64_t active_samples;
    std::uint64_t pe_samples;
    std::uint64_t tf_samples;
};

// Judges the packet collected after a sync word (its last bit just arrived).
void hdcd_channel_judge_packet(HdcdChannel* channel, std::uint32_t descrambled);

// One LSB into the receiver. Inline: the scanner calls it for up to nine bit
// positions of every sample.
inline void hdcd_channel_feed_bit(HdcdChannel* channel, int bit) {
    constexpr std::uint32_t kSyncA = 0x7E0FA005u;
    constexpr std::uint32_t kSyncB = 0x7E0FA006u;
    channel->window = channel->window << 1 | static_cast<std::uint64_t>(bit & 1);
    channel->bits_seen += 1;
    const std::uint64_t window = channel->window;
    const auto w = static_cast<std::uint32_t>(window ^ (window >> 5) ^ (window >> 23));
    if (channel->readahead > 0) {
        channel->readahead -= 1;
        if (channel->readahead == 0) {
            hdcd_channel_judge_packet(channel, w);
        }
        return;
    }
    if (w == kSyncA) {
        channel->sync_hits += 1;
        channel->pending_kind = kPacketKindA;
        channel->readahead = 8;
    } else if (w == kSyncB) {
        channel->sync_hits += 1;
        channel->pending_kind = kPacketKindB;
        channel->readahead = 16;
    }
}

// Records a valid packet and restarts the timer.
void hdcd_apply_control(HdcdChannel* channel, std::uint8_t control, int kind);

// Zeroes the channel and sets its timer reload to 2 x sample rate.
void hdcd_channel_init(HdcdChannel* channel, std::uint32_t sample_rate);

// Counts one sample against the running timer; when it runs out, the
// control returns to 0.
inline void hdcd_channel_tick_timer(HdcdChannel* channel) {
    if (channel->timer <= 0) {
        return;
    }
    channel->active_samples += 1;
    if (channel->control & kControlPeakExtend) {
        channel->pe_samples += 1;
    }
    if (channel->control & kControlTransientFilter) {
        channel->tf_samples += 1;
    }
    channel->timer -= 1;
    if (channel->timer == 0) {
        channel->timer_expirations += 1;
        channel->control = 0;
    }
}

inline std::uint8_t hdcd_gain_nibble(const HdcdChannel* channel) {
    return static_cast<std::uint8_t>(channel->control & 15);
}

}  // namespace tq::hdcd
