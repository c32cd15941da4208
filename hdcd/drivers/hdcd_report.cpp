/*
 * Prints a scan or decode summary to standard output, one labelled line per field, after the blank
 * line that opens the report. Two lookup helpers turn the packet-type and Peak Extend codes into
 * words. The final line tells whether the summary asked for any level change or only carried the
 * signal.
 */
#include "hdcd/drivers/hdcd_report.h"

#include <cstdio>

namespace tq::hdcd {

namespace {

const char* packet_type_name(int type) {
    switch (type) {
        case kPacketTypeA: return "A";
        case kPacketTypeB: return "B";
        case kPacketTypeMixed: return "Mixed A/B";
        // Any code other than the three named ones prints as None.
        default: return "None";
    }
}

const char* peak_extend_name(int use) {
    switch (use) {
        case kPeakExtendNever: return "Never";
        case kPeakExtendIntermittent: return "Intermittent";
        case kPeakExtendPermanent: return "Permanent";
        // Unrecognised codes print as Unknown rather than failing.
        default: return "Unknown";
    }
}

}  // namespace

void print_hdcd_report(const HdcdSummary* summary) {
    // An undetected summary prints only this line; none of its counters are shown.
    if (!summary->detected) {
        std::puts("\nHDCD detected: No");
        return;
    }
    std::puts("\nHDCD detected: Yes");
    std::printf("Packet type: %s\n", packet_type_name(summary->packet_type));
    std::printf("Valid packets: %u\n", static_cast<unsigned>(summary->valid_packets));
    std::printf("  Left:  %u\n", static_cast<unsigned>(summary->left_packets));
    std::printf("  Right: %u\n", static_cast<unsigned>(summary->right_packets));
    std::printf("Packet errors: %u\n", static_cast<unsigned>(summary->packet_errors));
    std::printf("Peak Extend: %s\n", peak_extend_name(summary->peak_extend));
    std::printf("Peak Extend packets: %u\n", static_cast<unsigned>(summary->pe_packets));
    std::printf("Transient Filter: %s\n", summary->tf_packets > 0 ? "Detected (not decoded)" : "Not detected");
    // 0.0 rather than -0.0 when no gain was asked for.
    const double gain_db = summary->max_gain_nibble == 0 ? 0.0 : -0.5 * summary->max_gain_nibble;
    // A nibble of 3 prints as -1.5 dB, each step being half a decibel.
    std::printf("Maximum target gain adjustment: %.1f dB\n", gain_db);
    std::printf("Code-detect timer expirations: %u\n", static_cast<unsigned>(summary->timer_expirations));
    std::printf("Stereo gain mismatch samples: %llu\n", static_cast<unsigned long long>(summary->gain_mismatch));
    // Peak Extend in any use other than Never, or any non-zero gain nibble, counts as active.
    const bool active = summary->peak_extend != kPeakExtendNever || summary->max_gain_nibble > 0;
    std::puts(active ? "HDCD processing: Active" : "HDCD processing: Signalling only");
}

}  // namespace tq::hdcd
