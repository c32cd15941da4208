#include "dts/matrix/bed_headroom.h"

#include <algorithm>
#include <cmath>

namespace tq {

namespace {

template <typename Bed, typename Body>
void for_each_channel(Bed& bed, Body&& body) {
    for (auto* channel : {&bed.l, &bed.r, &bed.c, &bed.lfe, &bed.ls, &bed.rs}) body(*channel);
}

}  // namespace

float bed_peak(const Channels6& bed) {
    float peak = 0.0f;
    for_each_channel(bed, [&](const std::vector<float>& channel) {
        for (float x : channel) peak = std::max(peak, std::fabs(x));
    });
    return peak;
}

void scale_bed(Channels6& bed, float gain) {
    if (gain == 1.0f) return;
    for_each_channel(bed, [&](std::vector<float>& channel) {
        for (float& x : channel) x *= gain;
    });
}

}  // namespace tq
