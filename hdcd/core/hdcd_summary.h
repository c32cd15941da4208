// What a decoder or scanner found, for the reports.
#pragma once

#include <cstdint>

#include "hdcd/core/hdcd_channel.h"

namespace tq::hdcd {

// kPacketTypeNone is 0, so a zeroed summary from a run without packets reads as none.
enum HdcdPacketType { kPacketTypeNone = 0, kPacketTypeA = 1, kPacketTypeB = 2, kPacketTypeMixed = 3 };
// Graded by how many valid packets carried Peak Extend: none, some or all.
enum HdcdPeakExtendUse { kPeakExtendNever = 0, kPeakExtendIntermittent = 1, kPeakExtendPermanent = 2 };

struct HdcdSummary {
    // 1 once any valid packet was decoded, else 0.
    std::uint32_t detected;
    int bit_position;      // -1 when nothing was found
    int packet_type;       // HdcdPacketType
    int peak_extend;       // HdcdPeakExtendUse
    int valid_packets;
    int packet_errors;
    int pe_packets;
    int tf_packets;
    std::uint8_t max_gain_nibble;
    int left_packets;
    int right_packets;
    int timer_expirations;
    std::uint64_t gain_mismatch;
};

void hdcd_make_summary(const HdcdChannel* left, const HdcdChannel* right, std::uint64_t mismatch, int bit_position,
                       HdcdSummary* summary);

}  // namespace tq::hdcd
