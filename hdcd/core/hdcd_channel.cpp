#include "hdcd/core/hdcd_channel.h"

#include <cstdint>
#include <cstring>

namespace tq::hdcd {

namespace {

constexpr std::uint32_t kSyncA = 0x7E0FA005u;
constexpr std::uint32_t kSyncB = 0x7E0FA006u;
constexpr int kReadaheadA = 8;
constexpr int kReadaheadB = 16;

void judge_packet(HdcdChannel* channel, std::uint32_t w) {
    if (channel->pending_kind == kPacketKindA) {
        if ((w & 0x0FA00500u) == 0x0FA00500u && (w & 0xC8u) == 0) {
            // Packet A's gain field counts 1 dB steps: doubling it gives half-dB steps.
            const auto control = static_cast<std::uint8_t>((w & 0xFFu) + (w & 7u));
            hdcd_apply_control(channel, control, kPacketKindA);
        } else {
            channel->packet_errors += 1;
        }
    } else if (channel->pending_kind == kPacketKindB) {
        const std::uint32_t low = w & 0xFFu;
        const std::uint32_t next = (w >> 8) & 0xFFu;
        if ((w & 0xA0060000u) == 0xA0060000u && low == (~next & 0xFFu)) {
            hdcd_apply_control(channel, static_cast<std::uint8_t>(next), kPacketKindB);
        } else {
            channel->packet_errors += 1;
        }
    }
    channel->pending_kind = 0;
}

}  // namespace

void hdcd_channel_feed_bit(HdcdChannel* channel, int bit) {
    channel->window = channel->window << 1 | static_cast<std::uint64_t>(bit & 1);
    channel->bits_seen += 1;
    const std::uint64_t window = channel->window;
    const auto w = static_cast<std::uint32_t>(window ^ (window >> 5) ^ (window >> 23));
    if (channel->readahead > 0) {
        channel->readahead -= 1;
        if (channel->readahead == 0) {
            judge_packet(channel, w);
        }
        return;
    }
    if (w == kSyncA) {
        channel->sync_hits += 1;
        channel->pending_kind = kPacketKindA;
        channel->readahead = kReadaheadA;
    } else if (w == kSyncB) {
        channel->sync_hits += 1;
        channel->pending_kind = kPacketKindB;
        channel->readahead = kReadaheadB;
    }
}

void hdcd_apply_control(HdcdChannel* channel, std::uint8_t control, int kind) {
    channel->last_control = control;
    if (kind == static_cast<int>(kPacketKindA)) {
        channel->packets_a += 1;
    } else {
        channel->packets_b += 1;
    }
    if (control & kControlPeakExtend) {
        channel->pe_packets += 1;
    }
    if (control & kControlTransientFilter) {
        channel->tf_packets += 1;
    }
    const std::uint8_t nibble = control & 15;
    channel->gain_histogram[nibble] += 1;
    if (nibble > channel->max_gain) {
        channel->max_gain = nibble;
    }
    channel->last_packet_pos = channel->bits_seen;
    channel->control = control;
    channel->timer = static_cast<int>(channel->timer_reload);
}

void hdcd_channel_init(HdcdChannel* channel, std::uint32_t sample_rate) {
    std::memset(channel, 0, sizeof *channel);
    // Two seconds of samples; capped so that a hostile rate cannot wrap the timer.
    const std::uint64_t reload = 2 * static_cast<std::uint64_t>(sample_rate);
    channel->timer_reload = static_cast<std::uint32_t>(reload < INT32_MAX ? reload : INT32_MAX);
}

void hdcd_channel_tick_timer(HdcdChannel* channel) {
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

}  // namespace tq::hdcd
