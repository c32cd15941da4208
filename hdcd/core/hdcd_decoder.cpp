/*
 * Rewrites each stereo frame in place: both LSBs go to the channel receivers first, the shared
 * gain target follows the control nibbles only when the two agree, and each sample is then scaled
 * to 2^15 units or Peak-Extended and attenuated by its ramped gain. The timers tick last. Ramp
 * state and counters live in the decoder, so a stream may be split into blocks at any frame.
 */
#include "hdcd/core/hdcd_decoder.h"

#include <cstring>

#include "hdcd/core/hdcd_tables.h"

namespace tq::hdcd {

namespace {

constexpr int kUnityScale = 32768;  // 2^15
constexpr int kGainRampUp = 1;      // steps per sample towards more attenuation
constexpr int kGainRampDown = 8;    // steps per sample back towards unity

// x * 2^15, or its Peak Extend value when the channel's control asks for it.
std::int32_t expand(HdcdDecoder* decoder, const HdcdChannel* channel, std::int32_t x) {
    if ((channel->control & kControlPeakExtend) == 0) {
        return x * kUnityScale;
    }
    // The one magnitude with no positive 16-bit counterpart maps straight to the bottom of the
    // 32-bit range and counts as extended.
    if (x == -32768) {
        decoder->peak_extended_samples += 1;
        return INT32_MIN;
    }
    const std::int32_t magnitude = x < 0 ? -x : x;
    if (magnitude < kPeakExtendFirst) {
        return x * kUnityScale;
    }
    decoder->peak_extended_samples += 1;
    int index = magnitude - kPeakExtendFirst;
    if (index > kPeakExtendSize - 1) {
        index = kPeakExtendSize - 1;
    }
    const std::int64_t value = peak_extend_table()[index];
    // Negating 0x80000000 gives back the most negative 32-bit value.
    return static_cast<std::int32_t>(x < 0 ? -value : value);
}

// Moves gain one step towards target per call: up by 1, or down by 8 without passing the target.
// Example: gain 1024 with target 0 gives 1016, and reaches 0 after 128 calls.
int ramp(int gain, int target) {
    if (gain < target) {
        return gain + kGainRampUp;
    }
    if (gain > target) {
        const int lowered = gain - kGainRampDown;
        return lowered < target ? target : lowered;
    }
    return gain;
}

// Gain 0 is an exact pass-through and is not counted.
std::int32_t attenuate(HdcdDecoder* decoder, std::int32_t d, int gain) {
    if (gain <= 0) {
        return d;
    }
    const int index = gain < kLowLevelGainSize - 1 ? gain : kLowLevelGainSize - 1;
    decoder->gain_adjusted_samples += 1;
    // In 64 bits; the shift is arithmetic, and the result fits 32 bits because the factor is below 2^23.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(d) * low_level_gain_table()[index]) >> 23);
}

}  // namespace

void hdcd_decoder_init(HdcdDecoder* decoder, std::uint32_t sample_rate) {
    std::memset(decoder, 0, sizeof *decoder);
    decoder->sample_rate = sample_rate;
    hdcd_channel_init(&decoder->left, sample_rate);
    hdcd_channel_init(&decoder->right, sample_rate);
}

void hdcd_decode_block(HdcdDecoder* decoder, std::int32_t* interleaved, int frames) {
    for (int n = 0; n < frames; ++n) {
        std::int32_t* frame = interleaved + 2 * static_cast<std::ptrdiff_t>(n);
        const std::int32_t x = frame[0];
        const std::int32_t y = frame[1];
        // A packet completed by this bit already acts on this sample.
        hdcd_channel_feed_bit(&decoder->left, x & 1);
        hdcd_channel_feed_bit(&decoder->right, y & 1);

        const std::uint8_t nibble_left = hdcd_gain_nibble(&decoder->left);
        // When the nibbles differ, the target keeps its last value and the frame counts as a
        // mismatch. So packets on one channel alone never move the gain. Example: nibble 8 on both
        // gives 1024 steps.
        if (nibble_left == hdcd_gain_nibble(&decoder->right)) {
            decoder->target_gain = nibble_left * kGainStepsPerNibble;
        } else {
            decoder->gain_mismatch_frames += 1;
        }

        std::int32_t left = expand(decoder, &decoder->left, x);
        std::int32_t right = expand(decoder, &decoder->right, y);
        decoder->gain_left = ramp(decoder->gain_left, decoder->target_gain);
        decoder->gain_right = ramp(decoder->gain_right, decoder->target_gain);
        left = attenuate(decoder, left, decoder->gain_left);
        right = attenuate(decoder, right, decoder->gain_right);
        frame[0] = left;
        frame[1] = right;

        // Ticking after the sample lets a packet completed on this frame act on it. A reload of 2
        // x rate then holds the control for exactly that many frames, this one included.
        hdcd_channel_tick_timer(&decoder->left);
        hdcd_channel_tick_timer(&decoder->right);
        decoder->frames += 1;
    }
}

void hdcd_decoder_summary(const HdcdDecoder* decoder, HdcdSummary* summary) {
    // The decoder reads only bit 0, so the reported position is 0, or -1 when nothing was found.
    hdcd_make_summary(&decoder->left, &decoder->right, decoder->gain_mismatch_frames, 0, summary);
}

}  // namespace tq::hdcd
