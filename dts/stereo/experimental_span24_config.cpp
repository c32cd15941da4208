/*
 * Maps the options' span24 mode to a Span24QualityConfig: maximum ABITS 26 for both spans, jump
 * only in the two jump modes, single scale from the 48 kHz / 1024 kbit/s rule or the tmode flag,
 * and the option's family.
 */
#include "dts/stereo/experimental_span24_config.h"

#include "dts/stereo/stereo_frame_policy.h"

namespace tq::dts {

Span24QualityConfig experimental_span24_config(const EncoderOptions& options, std::uint32_t sample_rate,
                                               std::int32_t bit_rate) {
    const std::string& mode = options.span24_mode;
    Span24QualityConfig config;
    config.max_abits_8 = 26;
    config.max_abits_24 = 26;
    config.jump = mode == "absolute-jump" || mode == "candidate-jump";
    if (mode == "candidate" || mode == "candidate-jump") {
        config.single_scale = !is_48k_1024kbps(sample_rate, bit_rate);
    } else {
        config.single_scale = !options.span24_tmode;
    }
    config.priority_family = options.span24_family;
    return config;
}

}  // namespace tq::dts
