/*
 * Derives the coupling layout from the bitrate: a nine-sub-band span whose start rises with
 * bitrate, cut into 12-coefficient sub-bands.
 */
#include "ac3/analysis/coupling_plan.h"

namespace tq::ac3 {

CouplingPlan::CouplingPlan(std::uint32_t bitrate_kbps, bool coupling) {
    if (!coupling || bitrate_kbps < 128 || bitrate_kbps > 256) return;
    cplbegf = bitrate_kbps <= 160 ? 4 : (bitrate_kbps <= 224 ? 5 : 6);
    cplendf = static_cast<std::uint8_t>(cplbegf + 6);
    begin_bin = 37 + 12u * cplbegf;
    // For example, 192 kbps gives cplbegf 5 and cplendf 11, so the bins run from 97 to 205, which
    // is nine sub-bands of 12.
    end_bin = 37 + 12u * (cplendf + 3u);
    for (std::uint32_t first = begin_bin; first < end_bin; first += 12) sub_bands.emplace_back(first, first + 12);
    enabled = true;
}

}  // namespace tq::ac3
