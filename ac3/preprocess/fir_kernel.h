// One output frame of an FIR filter over interleaved float frames, shared by
// the whole-buffer converters and the streaming stages so that both compute
// the same sums: per channel, the taps are accumulated in doubles in tap
// order, frames outside [lo, hi) contribute nothing, and each sum is rounded
// to float once.
#pragma once

#include <cstdint>
#include <vector>

namespace tq::ac3 {

struct FirTap {
    std::uint32_t index = 0;  // k, the tap's position in the filter
    double value = 0.0;
};

// Channels accumulated together; more are done in groups.
inline constexpr std::uint32_t kMaxFirChannels = 8;

// Any channel count, frames outside [lo, hi) skipped tap by tap.
inline void fir_output_frame_any(const std::vector<FirTap>& taps, const float* base, std::int64_t lo, std::int64_t hi,
                                 std::int64_t start, std::uint32_t channels, float* out) {
    for (std::uint32_t first = 0; first < channels; first += kMaxFirChannels) {
        const std::uint32_t group = channels - first < kMaxFirChannels ? channels - first : kMaxFirChannels;
        double acc[kMaxFirChannels] = {};
        for (const FirTap& tap : taps) {
            const std::int64_t i = start + static_cast<std::int64_t>(tap.index);
            if (i < lo || i >= hi) continue;
            const float* frame = base + static_cast<std::size_t>(i - lo) * channels + first;
            for (std::uint32_t c = 0; c < group; ++c) acc[c] += static_cast<double>(frame[c]) * tap.value;
        }
        for (std::uint32_t c = 0; c < group; ++c) out[first + c] = static_cast<float>(acc[c]);
    }
}

// A fixed channel count with every tap's frame present: the same sums
// without the per-tap bounds checks, which the compiler can vectorise
// across channels (each channel's sum keeps its own order).
template <std::uint32_t Channels>
inline void fir_output_frame_inside(const std::vector<FirTap>& taps, const float* first_frame, float* out) {
    double acc[Channels] = {};
    for (const FirTap& tap : taps) {
        const float* frame = first_frame + static_cast<std::size_t>(tap.index) * Channels;
        for (std::uint32_t c = 0; c < Channels; ++c) acc[c] += static_cast<double>(frame[c]) * tap.value;
    }
    for (std::uint32_t c = 0; c < Channels; ++c) out[c] = static_cast<float>(acc[c]);
}

// `base` holds frame `lo` first; the filter's tap 0 meets input frame `start`.
inline void fir_output_frame(const std::vector<FirTap>& taps, const float* base, std::int64_t lo, std::int64_t hi,
                             std::int64_t start, std::uint32_t channels, float* out) {
    const bool inside = !taps.empty() && start + static_cast<std::int64_t>(taps.front().index) >= lo &&
                        start + static_cast<std::int64_t>(taps.back().index) < hi;
    if (inside) {
        const float* first_frame = base + static_cast<std::size_t>(start - lo) * channels;
        switch (channels) {
            case 1: return fir_output_frame_inside<1>(taps, first_frame, out);
            case 2: return fir_output_frame_inside<2>(taps, first_frame, out);
            case 6: return fir_output_frame_inside<6>(taps, first_frame, out);
            default: break;
        }
    }
    fir_output_frame_any(taps, base, lo, hi, start, channels, out);
}

// The taps of `h` in order, leaving out those whose magnitude is below
// `skip_below` (0 keeps them all).
std::vector<FirTap> fir_tap_list(const std::vector<double>& h, double skip_below);

}  // namespace tq::ac3
