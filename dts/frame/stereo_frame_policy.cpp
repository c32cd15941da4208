#include "dts/frame/stereo_frame_policy.h"

#include <utility>

#include "dts/frame/rate_optimized_adpcm_frame.h"

namespace tq::dts {
namespace {

StereoFrameResult encode_rate_optimized(const SubbandFrameView& subbands, std::uint8_t amode, StereoFrameState& state,
                                        std::uint32_t sample_rate, std::uint32_t bit_rate,
                                        std::uint16_t target_bytes, const StereoFrameSettings& settings) {
    DtsCoreFrame frame =
        encode_rate_optimized_adpcm_frame(subbands, amode, state.legacy, sample_rate, bit_rate, target_bytes,
                                          settings.tuning, settings.predictor_search, settings.adpcm_rate);
    StereoFrameResult result;
    result.frame_bytes = std::move(frame.frame_bytes);
    result.path = 0;
    return result;
}

}  // namespace

bool is_48k_1024kbps(std::uint32_t sample_rate, std::int32_t bit_rate) {
    return sample_rate == 48000 && bit_rate == 1024000;
}

bool stereo_frame_takes_span24(const StereoFrameSettings& settings, std::uint8_t amode, std::uint32_t sample_rate,
                               std::uint32_t bit_rate, std::uint16_t target_bytes) {
    if (!settings.production_candidate) return false;
    if (amode != 2) return false;
    if (sample_rate != 44100 && sample_rate != 48000) return false;
    if (target_bytes == 0) return false;
    return bit_rate == 768000 || bit_rate == 1024000 || bit_rate == 1152000 || bit_rate == 1411200;
}

StereoFrameResult encode_stereo_frame(const SubbandFrameView& subbands, std::uint8_t amode, StereoFrameState& state,
                                      std::uint32_t sample_rate, std::uint32_t bit_rate, std::uint16_t target_bytes,
                                      const StereoFrameSettings& settings) {
    if (stereo_frame_takes_span24(settings, amode, sample_rate, bit_rate, target_bytes)) {
        // The span24 branch: here the frame's own copy of the span24 search
        // configuration is set (starting ABITS 9/9, maximum 26/26, jump on,
        // single scale unless is_48k_1024kbps, priority family 0, reserve 192)
        // and encode_span24_quality_frame codes it with state.span24, path 1.
        // Until that encoder is part of tq-dts the frame is rate-optimised.
        return encode_rate_optimized(subbands, amode, state, sample_rate, bit_rate, target_bytes, settings);
    }
    return encode_rate_optimized(subbands, amode, state, sample_rate, bit_rate, target_bytes, settings);
}

}  // namespace tq::dts
