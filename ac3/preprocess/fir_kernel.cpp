/*
 * Builds the tap lists the FIR kernel sums, in filter order.
 */
#include "ac3/preprocess/fir_kernel.h"

#include <cmath>

namespace tq::ac3 {

std::vector<FirTap> fir_tap_list(const std::vector<double>& h, double skip_below) {
    std::vector<FirTap> taps;
    taps.reserve(h.size());
    for (std::size_t k = 0; k < h.size(); ++k) {
        // A skip_below of 0 or less keeps every tap, even exact zeros.
        if (skip_below > 0.0 && std::fabs(h[k]) < skip_below) continue;
        taps.push_back({static_cast<std::uint32_t>(k), h[k]});
    }
    return taps;
}

}  // namespace tq::ac3
