/*
 * Merges two channel receivers' counters into one summary, with the caller supplying the mismatch
 * count and the bit position.
 */
#include "hdcd/core/hdcd_summary.h"

#include <cstring>

namespace tq::hdcd {

void hdcd_make_summary(const HdcdChannel* left, const HdcdChannel* right, std::uint64_t mismatch, int bit_position,
                       HdcdSummary* summary) {
    std::memset(summary, 0, sizeof *summary);
    summary->bit_position = bit_position;
    summary->left_packets = left->packets_a + left->packets_b;
    summary->right_packets = right->packets_a + right->packets_b;
    summary->valid_packets = summary->left_packets + summary->right_packets;
    // Without a valid packet every other field stays zero, errors and mismatches included.
    if (summary->valid_packets == 0) {
        summary->bit_position = -1;
        return;
    }
    summary->detected = 1;
    summary->packet_errors = left->packet_errors + right->packet_errors;
    summary->pe_packets = left->pe_packets + right->pe_packets;
    summary->tf_packets = left->tf_packets + right->tf_packets;
    summary->timer_expirations = static_cast<int>(left->timer_expirations + right->timer_expirations);
    summary->max_gain_nibble = left->max_gain > right->max_gain ? left->max_gain : right->max_gain;
    summary->gain_mismatch = mismatch;

    const int packets_a = left->packets_a + right->packets_a;
    const int packets_b = left->packets_b + right->packets_b;
    // Type B is chosen when no type A was seen; valid_packets is nonzero here, so some B exists.
    if (packets_a > 0) {
        summary->packet_type = packets_b > 0 ? kPacketTypeMixed : kPacketTypeA;
    } else {
        summary->packet_type = kPacketTypeB;
    }
    // Permanent means every valid packet asked for Peak Extend. Example: 9 of 10 gives
    // intermittent.
    if (summary->pe_packets == 0) {
        summary->peak_extend = kPeakExtendNever;
    } else if (summary->pe_packets == summary->valid_packets) {
        summary->peak_extend = kPeakExtendPermanent;
    } else {
        summary->peak_extend = kPeakExtendIntermittent;
    }
}

}  // namespace tq::hdcd
