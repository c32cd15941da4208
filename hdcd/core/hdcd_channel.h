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

// One LSB into the receiver.
void hdcd_channel_feed_bit(HdcdChannel* channel, int bit);

// Records a valid packet and restarts the timer.
void hdcd_apply_control(HdcdChannel* channel, std::uint8_t control, int kind);

// Zeroes the channel and sets its timer reload to 2 x sample rate.
void hdcd_channel_init(HdcdChannel* channel, std::uint32_t sample_rate);

// Counts one sample against the running timer; when it runs out, the
// control returns to 0.
void hdcd_channel_tick_timer(HdcdChannel* channel);

inline std::uint8_t hdcd_gain_nibble(const HdcdChannel* channel) {
    return static_cast<std::uint8_t>(channel->control & 15);
}

}  // namespace tq::hdcd
