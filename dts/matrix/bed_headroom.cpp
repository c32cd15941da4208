/*
 * Finds the one gain for a bass-managed bed: the largest sample of all six channels, raised to the
 * coded LFE's scaled and capped peak when that is larger, becomes a gain, which scale_bed applies
 * to every sample.
 */
#include "dts/matrix/bed_headroom.h"

#include <algorithm>
#include <cmath>

#include "dts/multichannel/coded_lfe_peak.h"
#include "numeric/det_math.h"

namespace tq {

namespace {

template <typename Bed, typename Body>
void for_each_channel(Bed& bed, Body&& body) {
    // A template, so the same visit serves const and mutable beds, always in the order L, R, C,
    // LFE, Ls, Rs.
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

float bass_managed_bed_peak(float channels_peak, double coded_lfe_peak) {
    // Static, so the cap (about 1.259 for 2 dB) is computed once per process.
    static const double most_lfe_peak = tq::dm::pow(10.0, kMostLfeLiftHeadroomDb / 20.0);
    return std::max(channels_peak, static_cast<float>(std::min(coded_lfe_peak / kCodedLfeHeadroom, most_lfe_peak)));
}

float whole_bed_headroom_gain(const Channels6& bed) {
    dts::CodedLfePeak lfe_peak;
    lfe_peak.add(bed.lfe.data(), bed.lfe.size());
    return bed_headroom_gain(bass_managed_bed_peak(bed_peak(bed), lfe_peak.finish()));
}

void scale_bed(Channels6& bed, float gain) {
    if (gain == 1.0f) return;
    for_each_channel(bed, [&](std::vector<float>& channel) {
        for (float& x : channel) x *= gain;
    });
}

}  // namespace tq
