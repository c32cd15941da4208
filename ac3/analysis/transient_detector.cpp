#include "ac3/analysis/transient_detector.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tq::ac3 {
namespace {

// Below this filtered peak a block is treated as silent and never switched.
constexpr double k_silence_peak = 100.0 / 32768.0;

struct Biquad {
    double b0, b1, b2, a1, a2;
};

void run_biquad(const Biquad& q, std::array<double, 512>& x) {
    double s1 = 0.0;
    double s2 = 0.0;
    for (double& v : x) {
        const double in = v;
        const double y = q.b0 * in + s1;
        s1 = q.b1 * in - q.a1 * y + s2;
        s2 = q.b2 * in - q.a2 * y;
        v = y;
    }
}

double peak(const std::array<double, 512>& h, unsigned begin, unsigned end) {
    double p = 0.0;
    for (unsigned i = begin; i < end; ++i) p = std::max(p, std::fabs(h[i]));
    return p;
}

// Segments of length `length` from 256 on, each against the peak of the
// segment before it (the first against the previous block's last segment).
bool segments_fire(const std::array<double, 512>& h, unsigned length, double threshold, double floor) {
    double reference = peak(h, 256 - length, 256);
    for (unsigned start = 256; start < 512; start += length) {
        const double p = peak(h, start, start + length);
        if (threshold * p > std::max(floor, reference)) return true;
        reference = p;
    }
    return false;
}

}  // namespace

bool detect_transient_hierarchical(std::span<const double, 512> samples) {
    static constexpr Biquad k_section1{0.1898458146, -0.3796916292, 0.1898458146, -0.0391634096, 0.170472307};
    static constexpr Biquad k_section2{1.0, -2.0, 1.0, -0.9131127104, 0.7467939683};
    std::array<double, 512> h{};
    std::copy(samples.begin(), samples.end(), h.begin());
    run_biquad(k_section1, h);
    run_biquad(k_section2, h);
    if (peak(h, 256, 512) < k_silence_peak) return false;
    static constexpr unsigned k_lengths[3] = {256, 128, 64};
    static constexpr double k_thresholds[3] = {0.1, 0.075, 0.05};
    for (int level = 0; level < 3; ++level) {
        if (segments_fire(h, k_lengths[level], k_thresholds[level], 1e-15)) return true;
    }
    return false;
}

bool detect_transient_legacy(std::span<const double, 512> samples) {
    std::array<double, 512> h{};
    double previous_x = 0.0;
    double previous_y = 0.0;
    for (unsigned n = 0; n < 512; ++n) {
        const double y = 0.35 * (previous_y + samples[n] - previous_x);
        h[n] = y;
        previous_x = samples[n];
        previous_y = y;
    }
    const double block_peak = peak(h, 256, 512);
    if (block_peak < k_silence_peak) return false;
    if (0.1 * block_peak > std::max(1e-12, peak(h, 128, 256))) return true;
    if (segments_fire(h, 64, 0.075, 1e-12)) return true;
    return segments_fire(h, 32, 0.05, 1e-12);
}

}  // namespace tq::ac3
