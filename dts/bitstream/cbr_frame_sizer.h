// Frame sizes of a constant-bitrate Core stream: each frame gets the integer
// part of its share of the bit budget, and a remainder accumulator hands out
// one extra byte whenever the fractions add up to a whole byte, so that after
// N frames the stream holds exactly floor(N x bit rate x samples / (8 x rate))
// bytes.
//
// At 1024 samples per frame: 48 kHz at 768, 1152 kbit/s -> 2048, 3072 bytes;
// 48 kHz at 1411.2 kbit/s -> 3763, with 3764 every fifth frame; 44.1 kHz at
// 1024 kbit/s -> 2972, with 2973 at frames 7, 13, ...; 44.1 kHz at 1411.2
// kbit/s -> 4096.
#pragma once

#include <cstdint>

namespace tq::dts {

class CbrFrameSizer {
public:
    // Throws std::invalid_argument "bad CBR frame sizer" (sample rate <= 0,
    // bit rate <= 0, or samples per frame not a multiple of 32) and "frame
    // bytes out of range" (integer frame size outside 96..16384).
    CbrFrameSizer(std::int32_t sample_rate, std::int32_t bit_rate, std::uint32_t samples_per_frame);

    // The next frame's byte count. The first frame always has the base size.
    // Throws std::runtime_error "fractional frame exceeds maximum" when an
    // extra byte falls due on a base of 16384.
    std::uint16_t next_frame_bytes();

    std::uint16_t base_frame_bytes() const { return base_; }
    std::uint64_t numerator() const { return numerator_; }
    std::uint64_t denominator() const { return denominator_; }

private:
    std::uint64_t numerator_;    // bit rate x samples per frame
    std::uint64_t denominator_;  // 8 x sample rate
    std::uint64_t accumulator_ = 0;
    std::uint16_t base_;
};

}  // namespace tq::dts
