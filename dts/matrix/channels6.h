// The 5.1 bed as six float channels, the unit the matrix decoder writes and
// the bass manager rewrites in place.
#pragma once

#include <cstddef>
#include <vector>

namespace tq {

// Six channels in the order L, R, C, LFE, Ls, Rs (not the Core order: the
// drivers reorder when they hand samples to the frame writer).
struct Channels6 {
    Channels6();  // six empty channels

    std::vector<float> l;
    std::vector<float> r;
    std::vector<float> c;
    std::vector<float> lfe;
    std::vector<float> ls;
    std::vector<float> rs;
};

// Resizes all six channels to n samples; samples added are 0, samples kept
// keep their values.
void resize_six_channels(Channels6& channels, std::size_t n);

}  // namespace tq
