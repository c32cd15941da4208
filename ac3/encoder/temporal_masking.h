// Masking in time: a sound masks the few milliseconds before it and the
// tens after it. Given per window and band the level a sound masks in its
// own window, each window takes the largest of that and every other
// window's, stepped down by `pre_step` for each window it lies before the
// masker and by `post_step` for each it lies after (energy ratios per
// window hop).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace tq::ac3 {

template <std::size_t Bands>
std::vector<std::array<double, Bands>> spread_in_time(const std::vector<std::array<double, Bands>>& own,
                                                      double pre_step, double post_step) {
    const std::size_t windows = own.size();
    std::vector<std::array<double, Bands>> out(windows);
    for (std::size_t w = 0; w < windows; ++w) {
        for (std::size_t b = 0; b < Bands; ++b) {
            double m = own[w][b];
            double g = 1.0;
            for (std::size_t later = w + 1; later < windows; ++later) {
                g *= pre_step;
                m = std::max(m, own[later][b] * g);
            }
            g = 1.0;
            for (std::size_t earlier = w; earlier-- > 0;) {
                g *= post_step;
                m = std::max(m, own[earlier][b] * g);
            }
            out[w][b] = m;
        }
    }
    return out;
}

}  // namespace tq::ac3
