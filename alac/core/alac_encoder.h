// The ALAC encoder core: one packet of interleaved, packed PCM in, one Apple
// Lossless packet (channel elements SCE/CPE, END tag) out.
//
// The coefficient sets adapt from packet to packet and are set only by
// initialize(), so a packet's bytes depend on the packets before it in the
// same run.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "alac/core/bit_buffer.h"
#include "alac/core/dynamic_predictor.h"
#include "alac/core/format_description.h"

namespace tq {

class ALACEncoder {
public:
    static constexpr std::int32_t kStatusOk = 0;
    static constexpr std::int32_t kStatusParamError = -50;
    static constexpr std::int32_t kStatusAllocationError = -108;

    static constexpr std::uint32_t kMaxChannels = 8;
    static constexpr std::uint32_t kDefaultFrameSize = 4096;
    static constexpr std::uint32_t kMaxFrameSize = 65536;
    // Golomb parameters the packets are coded with (also in the magic cookie).
    static constexpr std::uint8_t kRiceHistoryMult = 40;     // pb
    static constexpr std::uint8_t kRiceInitialHistory = 10;  // mb
    static constexpr std::uint8_t kRiceParameterLimit = 14;  // kb
    static constexpr std::uint16_t kMaxRun = 255;

    ALACEncoder();
    ~ALACEncoder();
    ALACEncoder(const ALACEncoder&) = delete;
    ALACEncoder& operator=(const ALACEncoder&) = delete;

    // Set before initialize(): frames per full packet (default 4096) and the
    // fast stereo path (--fast; used by 2-channel streams only).
    void set_frame_size(std::uint32_t frames) { frame_size_ = frames; }
    void set_fast_mode(bool fast) { fast_mode_ = fast; }

    // Takes rate, channels and the bit-depth code (format_flags 1..4 -> 16,
    // 20, 24, 32) of the 'alac' description; resets the mix resolutions and
    // the coefficient sets; allocates the work buffers. Returns 0, -50 for
    // channels (1..8) or frame size (1..65536) out of range, -108 when
    // allocation fails.
    std::int32_t initialize(const FormatDescription& output);

    // Encodes `bytes` bytes of packed PCM (frames = bytes / input
    // bytes_per_packet, at most the frame size) into `packet`, which must
    // hold max_output_bytes() bytes; on success `bytes` is the packet length.
    // Returns 0 or -50 (bad bit depth, frame count or layout).
    std::int32_t encode(const FormatDescription& input, const FormatDescription& output, const std::uint8_t* pcm,
                        std::uint8_t* packet, std::uint32_t& bytes);

    // Does nothing; returns 0.
    std::int32_t finish() { return kStatusOk; }

    // 16 for anything but non-float 'lpcm'; else 16/20/24/32 by the source's
    // bits per channel (<= 16, <= 20, <= 24, above). Sets and returns it.
    std::uint32_t choose_bit_depth(const FormatDescription& source);

    std::uint32_t bit_depth() const { return static_cast<std::uint32_t>(bit_depth_); }
    std::uint32_t frame_size() const { return frame_size_; }
    std::uint32_t channels() const { return channels_; }
    std::uint32_t output_sample_rate() const { return output_sample_rate_; }
    std::uint32_t max_frame_bytes() const { return max_frame_bytes_; }
    std::uint32_t average_bit_rate() const { return average_bit_rate_; }
    std::uint32_t total_bytes() const { return total_bytes_; }
    // frame size x channels x 5 + 1.
    std::uint32_t max_output_bytes() const { return max_output_bytes_; }

private:
    using CoefSet = std::array<std::int16_t, 16>;
    using ChannelCoefs = std::array<CoefSet, 16>;  // set n - 1 serves order n

    std::int32_t encode_stereo(AlacBitBuffer& writer, const std::uint8_t* input, std::uint32_t stride,
                               std::uint32_t channel_index, std::uint32_t frames);
    std::int32_t encode_stereo_fast(AlacBitBuffer& writer, const std::uint8_t* input, std::uint32_t stride,
                                    std::uint32_t channel_index, std::uint32_t frames);
    std::int32_t encode_mono(AlacBitBuffer& writer, const std::uint8_t* input, std::uint32_t stride,
                             std::uint32_t channel_index, std::uint32_t frames);
    std::int32_t encode_stereo_escape(AlacBitBuffer& writer, const std::uint8_t* input, std::uint32_t stride,
                                      std::uint32_t frames);
    void encode_mono_escape(AlacBitBuffer& writer, const std::uint8_t* input, std::uint32_t stride,
                            std::uint32_t frames);
    // The mixed channel u or v as predictor input with the coefficient set
    // of `order`, its residuals going to predictor_u_ or predictor_v_.
    PredictorChannel channel_u(ChannelCoefs& coefs, std::uint32_t order) {
        return {mix_u_.data(), predictor_u_.data(), coefs[order - 1].data(), order};
    }
    PredictorChannel channel_v(ChannelCoefs& coefs, std::uint32_t order) {
        return {mix_v_.data(), predictor_v_.data(), coefs[order - 1].data(), order};
    }
    // Fills mix_u_/mix_v_ (and shift_uv_ for 24/32 bits) from `frames` frames.
    void mix_stereo(const std::uint8_t* input, std::uint32_t stride, std::uint32_t frames, std::int32_t mix_res);
    void write_shift_bits_stereo(AlacBitBuffer& writer, std::uint32_t frames, std::uint32_t bytes_shifted) const;

    std::int16_t bit_depth_ = 16;
    bool fast_mode_ = false;
    std::array<std::int16_t, kMaxChannels> last_mix_res_{};
    std::vector<std::int32_t> mix_u_;
    std::vector<std::int32_t> mix_v_;
    std::vector<std::int32_t> predictor_u_;
    std::vector<std::int32_t> predictor_v_;
    std::vector<std::int32_t> trial_u_;  // every other mix resolution's trial residuals
    std::vector<std::int32_t> trial_v_;
    std::vector<std::uint16_t> shift_uv_;
    std::array<ChannelCoefs, kMaxChannels> coefs_u_{};
    std::array<ChannelCoefs, kMaxChannels> coefs_v_{};
    std::uint32_t total_bytes_ = 0;
    std::uint32_t average_bit_rate_ = 0;
    std::uint32_t max_frame_bytes_ = 0;
    std::uint32_t frame_size_ = kDefaultFrameSize;
    std::uint32_t max_output_bytes_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t output_sample_rate_ = 0;
};

}  // namespace tq
