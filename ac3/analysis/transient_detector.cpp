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

// The hierarchical detector's high-pass: two biquad sections in series.
constexpr Biquad k_section1{0.1898458146, -0.3796916292, 0.1898458146, -0.0391634096, 0.170472307};
constexpr Biquad k_section2{1.0, -2.0, 1.0, -0.9131127104, 0.7467939683};

// Runs both sections over `lanes` independent blocks at once, each section's
// state starting at zero. Every value goes through the same operations as
// filtering one block with section 1 and then with section 2; taking the
// blocks and sections side by side only lets their recursions overlap.
template <unsigned lanes>
void run_high_pass(const std::array<double, 512>* const* in, std::array<double, 512>* out) {
    double s1[lanes] = {};
    double s2[lanes] = {};
    double t1[lanes] = {};
    double t2[lanes] = {};
    for (unsigned n = 0; n < 512; ++n) {
        for (unsigned c = 0; c < lanes; ++c) {
            const double x = (*in[c])[n];
            const double y = k_section1.b0 * x + s1[c];
            s1[c] = k_section1.b1 * x - k_section1.a1 * y + s2[c];
            s2[c] = k_section1.b2 * x - k_section1.a2 * y;
            const double z = k_section2.b0 * y + t1[c];
            t1[c] = k_section2.b1 * y - k_section2.a1 * z + t2[c];
            t2[c] = k_section2.b2 * y - k_section2.a2 * z;
            out[c][n] = z;
        }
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

bool hierarchical_segments_fire(const std::array<double, 512>& h) {
    if (peak(h, 256, 512) < k_silence_peak) return false;
    static constexpr unsigned k_lengths[3] = {256, 128, 64};
    static constexpr double k_thresholds[3] = {0.1, 0.075, 0.05};
    for (int level = 0; level < 3; ++level) {
        if (segments_fire(h, k_lengths[level], k_thresholds[level], 1e-15)) return true;
    }
    return false;
}

}  // namespace

void detect_transients_hierarchical(std::span<const std::array<double, 512>* const> blocks,
                                    std::span<std::uint8_t> transient) {
    constexpr unsigned k_group = 4;
    std::array<double, 512> filtered[k_group];
    for (std::size_t first = 0; first < blocks.size(); first += k_group) {
        const std::size_t count = std::min<std::size_t>(k_group, blocks.size() - first);
        const std::array<double, 512>* const* in = blocks.data() + first;
        switch (count) {
            case 1: run_high_pass<1>(in, filtered); break;
            case 2: run_high_pass<2>(in, filtered); break;
            case 3: run_high_pass<3>(in, filtered); break;
            default: run_high_pass<4>(in, filtered); break;
        }
        for (std::size_t c = 0; c < count; ++c) transient[first + c] = hierarchical_segments_fire(filtered[c]) ? 1 : 0;
    }
}

bool detect_transient_hierarchical(std::span<const double, 512> samples) {
    std::array<double, 512> block;
    std::copy(samples.begin(), samples.end(), block.begin());
    const std::array<double, 512>* blocks[1] = {&block};
    std::uint8_t transient = 0;
    detect_transients_hierarchical(blocks, std::span<std::uint8_t>(&transient, 1));
    return transient != 0;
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
