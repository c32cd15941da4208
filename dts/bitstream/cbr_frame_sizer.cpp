/*
 * Computes the byte count of each frame in a constant-bitrate stream. The constructor checks its
 * inputs and fixes the integer base size from numerator / denominator. Each next_frame_bytes call
 * adds the division remainder to a running accumulator and returns base + 1 whenever a whole
 * denominator has built up.
 */
#include "dts/bitstream/cbr_frame_sizer.h"

#include <stdexcept>

#include "dts/bitstream/frame_header_writer.h"

namespace tq::dts {
namespace {

std::uint16_t checked_base(std::uint64_t numerator, std::uint64_t denominator) {
    const std::uint64_t base = numerator / denominator;
    if (base < kMinFrameBytes || base > kMaxFrameBytes) throw std::invalid_argument("frame bytes out of range");
    return static_cast<std::uint16_t>(base);
}

std::uint64_t checked_positive(std::int32_t v) {
    if (v <= 0) throw std::invalid_argument("bad CBR frame sizer");
    return static_cast<std::uint64_t>(v);
}

}  // namespace

CbrFrameSizer::CbrFrameSizer(std::int32_t sample_rate, std::int32_t bit_rate, std::uint32_t samples_per_frame)
    : numerator_(checked_positive(bit_rate) * samples_per_frame),
      denominator_(8 * checked_positive(sample_rate)),
      base_(0) {
    // This check runs after the initialiser list, so a zero or negative rate throws there first.
    if (samples_per_frame % 32 != 0) throw std::invalid_argument("bad CBR frame sizer");
    base_ = checked_base(numerator_, denominator_);
}

std::uint16_t CbrFrameSizer::next_frame_bytes() {
    // Example: 48 kHz, 1411200 bit/s and 1024 samples give numerator 1445068800, denominator
    // 384000, base 3763 and remainder 76800, which is one fifth of the denominator, so every fifth
    // call returns 3764.
    accumulator_ += numerator_ % denominator_;
    if (accumulator_ < denominator_) return base_;
    if (base_ >= kMaxFrameBytes) throw std::runtime_error("fractional frame exceeds maximum");
    accumulator_ -= denominator_;
    return static_cast<std::uint16_t>(base_ + 1);
}

}  // namespace tq::dts
