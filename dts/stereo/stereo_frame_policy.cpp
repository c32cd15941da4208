/*
 * Chooses which of two frame encoders codes each stereo Core frame and returns that encoder's
 * bytes as a StereoFrameResult. encode_stereo_frame asks stereo_frame_takes_span24 whether the
 * settings and the stream's constants qualify. A qualifying frame goes to the span24 quality
 * encoder, with a configuration that production_span24_config builds from a copy of the settings'
 * own, and uses the span24 half of the caller's StereoFrameState. Any other frame goes to the
 * rate-optimised ADPCM encoder with the legacy half. The caller must keep the same state object
 * across a stream's frames.
 */
#include "dts/stereo/stereo_frame_policy.h"

#include <utility>

#include "dts/stereo/rate_optimized_adpcm_frame.h"
#include "dts/span24/span24_quality_frame.h"

namespace tq::dts {
namespace {

// Wraps the rate-optimised ADPCM encoder. Only the core frame's bytes are kept and moved out; the
// rest of the encoder's result is dropped. Path stays 0 and both span24 counters keep their zero
// defaults.
StereoFrameResult encode_rate_optimized(const SubbandFrameView& subbands, std::uint8_t amode, StereoFrameState& state,
                                        std::uint32_t sample_rate, std::uint32_t bit_rate,
                                        std::uint16_t target_bytes, const StereoFrameSettings& settings) {
    RateOptimizedAdpcmFrame frame =
        encode_rate_optimized_adpcm_frame(subbands, amode, state.legacy, sample_rate, bit_rate, target_bytes,
                                          settings.tuning, settings.predictor_search, settings.adpcm_rate);
    StereoFrameResult result;
    result.frame_bytes = std::move(frame.core.frame_bytes);
    result.path = 0;
    return result;
}

}  // namespace

// Takes a signed bit rate, unlike the unsigned rates elsewhere in this file, so callers holding an
// unsigned rate cast it first.
bool is_48k_1024kbps(std::uint32_t sample_rate, std::int32_t bit_rate) {
    return sample_rate == 48000 && bit_rate == 1024000;
}

// The tests run in order and the first one that fails returns false. For example, AMODE 2 at 48000
// Hz and 1411200 bit/s with a zero target is refused by the target test, even though its rate is
// on the list.
bool stereo_frame_takes_span24(const StereoFrameSettings& settings, std::uint8_t amode, std::uint32_t sample_rate,
                               std::uint32_t bit_rate, std::uint16_t target_bytes) {
    if (!settings.production_candidate) return false;
    if (amode != 2) return false;
    if (sample_rate != 44100 && sample_rate != 48000) return false;
    if (target_bytes == 0) return false;
    return bit_rate == 768000 || bit_rate == 1024000 || bit_rate == 1152000 || bit_rate == 1411200;
}

// The configuration comes in by value, so the settings' own copy keeps its constructor values. For
// example, 44100 Hz at 1024000 bit/s gives single_scale true, while 48000 Hz at 1024000 bit/s
// gives false.
Span24QualityConfig production_span24_config(Span24QualityConfig config, std::uint32_t sample_rate,
                                             std::uint32_t bit_rate) {
    config.start_abits_24 = 9;
    config.start_abits_8 = 9;
    config.max_abits_24 = 26;
    config.max_abits_8 = 26;
    config.jump = true;
    // Two-scale (transient) spans pay off only at 48 kHz / 1024 kbit/s.
    config.single_scale = !is_48k_1024kbps(sample_rate, static_cast<std::int32_t>(bit_rate));
    config.priority_family = 0;
    config.reserved_bits = 192;
    return config;
}

StereoFrameResult encode_stereo_frame(const SubbandFrameView& subbands, std::uint8_t amode, StereoFrameState& state,
                                      std::uint32_t sample_rate, std::uint32_t bit_rate, std::uint16_t target_bytes,
                                      const StereoFrameSettings& settings) {
    // The decision reads only per-stream constants, so it cannot change between frames. Each of
    // the two halves of `state` is therefore only ever advanced by its own encoder.
    if (stereo_frame_takes_span24(settings, amode, sample_rate, bit_rate, target_bytes)) {
        Span24QualityFrame frame =
            encode_span24_quality_frame(subbands, amode, state.span24, sample_rate, bit_rate, target_bytes,
                                        production_span24_config(settings.span24_quality, sample_rate, bit_rate));
        StereoFrameResult result;
        result.frame_bytes = std::move(frame.frame_bytes);
        result.path = 1;  // a span24 frame predicts nothing and reinvests nothing: both counters stay 0
        return result;
    }
    return encode_rate_optimized(subbands, amode, state, sample_rate, bit_rate, target_bytes, settings);
}

}  // namespace tq::dts
