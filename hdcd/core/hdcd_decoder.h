// The HDCD decoder: rewrites 16-bit stereo samples in place as 32-bit
// values (unity is x * 2^15) with Peak Extend and the Low-Level Gain ramp.
#pragma once

#include <cstdint>

#include "hdcd/core/hdcd_channel.h"
#include "hdcd/core/hdcd_summary.h"

namespace tq::hdcd {

// 256 gain steps per dB: a gain nibble of 0.5 dB is 128 steps.
inline constexpr int kGainStepsPerNibble = 128;

struct HdcdDecoder {
    HdcdChannel left;
    HdcdChannel right;
    std::uint32_t sample_rate;
    int gain_left;    // attenuation in force, in gain steps
    int gain_right;
    int target_gain;
    std::uint64_t frames;
    std::uint64_t peak_extended_samples;
    std::uint64_t gain_adjusted_samples;
    std::uint64_t gain_mismatch_frames;
};

void hdcd_decoder_init(HdcdDecoder* decoder, std::uint32_t sample_rate);

// Decodes `frames` stereo frames in place: 16-bit values in, 32-bit out.
void hdcd_decode_block(HdcdDecoder* decoder, std::int32_t* interleaved, int frames);

void hdcd_decoder_summary(const HdcdDecoder* decoder, HdcdSummary* summary);

}  // namespace tq::hdcd
