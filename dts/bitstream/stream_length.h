// How many Core frames a stream of n samples per channel takes. A decoder
// gives input sample i at output i + 480 (the QMF analysis and synthesis
// banks), so the stream runs on until the last input sample is out: the
// final frame is zero-padded, and when that padding is shorter than the
// decoder's delay one more frame of zeros follows.
#pragma once

#include <cstdint>

namespace tq::dts {

inline constexpr std::uint32_t kCoreFrameSamples = 1024;
inline constexpr std::uint32_t kCoreDecoderDelaySamples = 480;

// ceil((n + 480) / 1024) for n > 0; no frame for no samples.
inline constexpr std::uint64_t core_frame_count(std::uint64_t samples) {
    if (samples == 0) return 0;
    return (samples + kCoreDecoderDelaySamples + kCoreFrameSamples - 1) / kCoreFrameSamples;
}

// The zeros after the last sample: core_frame_count(n) x 1024 - n.
inline constexpr std::uint64_t core_padding_samples(std::uint64_t samples) {
    return core_frame_count(samples) * kCoreFrameSamples - samples;
}

}  // namespace tq::dts
