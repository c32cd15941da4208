// The HDCD scanner: detection only, trying the bit positions 0..8 of
// 20/24-bit input (one position, bit 0, for 16-bit input).
#pragma once

#include <cstdint>

#include "hdcd/core/hdcd_channel.h"
#include "hdcd/core/hdcd_summary.h"

namespace tq::hdcd {

inline constexpr int kScanPositionsMax = 9;

struct HdcdScanPosition {
    std::uint32_t shift;  // the bit of the sample that carries the HDCD LSB
    HdcdChannel left;
    HdcdChannel right;
    std::uint64_t gain_mismatch;
};

struct HdcdScanner {
    std::uint32_t sample_rate;
    std::uint32_t bits;
    std::uint32_t position_count;  // 1 or 9
    HdcdScanPosition positions[kScanPositionsMax];
};

void hdcd_scanner_init(HdcdScanner* scanner, std::uint32_t sample_rate, std::uint32_t bits);

// Feeds every position; the samples are not changed.
void hdcd_scan_block(HdcdScanner* scanner, const std::int32_t* interleaved, int frames);

void hdcd_scanner_summary(const HdcdScanner* scanner, HdcdSummary* summary);

}  // namespace tq::hdcd
