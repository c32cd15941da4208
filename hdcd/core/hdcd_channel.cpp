/*
 * Tracks HDCD control packets for one channel. hdcd_channel_init zeroes the channel and sets its
 * timer reload; it must run first. hdcd_channel_judge_packet checks a packet word of the kind
 * noted in pending_kind and, if the word passes, passes a control byte to hdcd_apply_control. That
 * function updates the packet counters, the gain histogram and the maximum gain, then records the
 * packet position and restarts the timer.
 */
#include "hdcd/core/hdcd_channel.h"

#include <cstdint>
#include <cstring>

namespace tq::hdcd {

void hdcd_channel_judge_packet(HdcdChannel* channel, std::uint32_t w) {
    if (channel->pending_kind == kPacketKindA) {
        if ((w & 0x0FA00500u) == 0x0FA00500u && (w & 0xC8u) == 0) {
            // Packet A's gain field counts 1 dB steps: doubling it gives half-dB steps.
            const auto control = static_cast<std::uint8_t>((w & 0xFFu) + (w & 7u));
            hdcd_apply_control(channel, control, kPacketKindA);
        } else {
            // A word that fails the check only counts as an error; control and timer keep their
            // earlier values.
            channel->packet_errors += 1;
        }
    } else if (channel->pending_kind == kPacketKindB) {
        const std::uint32_t low = w & 0xFFu;
        const std::uint32_t next = (w >> 8) & 0xFFu;
        // Packet B carries its control byte twice, the low byte holding the bitwise inverse of the
        // next one. Both must agree before the control is used.
        if ((w & 0xA0060000u) == 0xA0060000u && low == (~next & 0xFFu)) {
            hdcd_apply_control(channel, static_cast<std::uint8_t>(next), kPacketKindB);
        } else {
            channel->packet_errors += 1;
        }
    }
    // The pending kind is cleared whether the packet passed or failed, so each pending packet is
    // judged once.
    channel->pending_kind = 0;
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
    // The low four bits are the gain, ranging from 0 to 15; they index the histogram and feed the
    // running maximum.
    const std::uint8_t nibble = control & 15;
    channel->gain_histogram[nibble] += 1;
    if (nibble > channel->max_gain) {
        channel->max_gain = nibble;
    }
    // Marks where, in bits_seen, the last accepted packet arrived.
    channel->last_packet_pos = channel->bits_seen;
    channel->control = control;
    // Every accepted packet restarts the countdown from the full reload value.
    channel->timer = static_cast<int>(channel->timer_reload);
}

void hdcd_channel_init(HdcdChannel* channel, std::uint32_t sample_rate) {
    std::memset(channel, 0, sizeof *channel);
    // Two seconds of samples; capped so that a hostile rate cannot wrap the timer.
    const std::uint64_t reload = 2 * static_cast<std::uint64_t>(sample_rate);
    // For 44100 Hz the reload is 88200. A rate of 4000000000 would give 8000000000, which is
    // capped to INT32_MAX, so the int cast in hdcd_apply_control stays positive.
    channel->timer_reload = static_cast<std::uint32_t>(reload < INT32_MAX ? reload : INT32_MAX);
}

}  // namespace tq::hdcd
