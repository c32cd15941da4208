/*
 * Folds 7.1 into 5.1 by copying the front and LFE channels and adding each back channel, at the
 * fold gain, to its side channel. When peak_guard is set and the folded surrounds peak above 1,
 * only the two surrounds are scaled, by headroom_gain of that peak.
 */
#include "ac3/preprocess/rear_fold.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dsp/headroom_gain.h"
#include "numeric/det_math.h"

namespace tq::ac3 {

float rear_fold_gain(const PreprocessOptions& options) {
    return static_cast<float>(tq::dm::db_to_amplitude(options.surround_mix_gain_db));
}

PcmAudio fold_7_1_to_5_1(const PcmAudio& audio, const PreprocessOptions& options) {
    if (audio.channels != 8 || audio.layout != 4)
        throw std::runtime_error("7.1 downmix requires an unambiguous 7.1 channel layout");
    const float gain = rear_fold_gain(options);
    const std::uint64_t frames = audio.frame_count();
    PcmAudio out;
    out.sample_rate = audio.sample_rate;
    out.channels = 6;
    out.layout = 3;
    out.samples.resize(static_cast<std::size_t>(frames) * 6);
    float peak = 0.0f;
    for (std::uint64_t i = 0; i < frames; ++i) {
        float* frame = out.samples.data() + 6 * i;
        // The scale is 1 here because the guard needs the whole file's peak and runs as a second
        // pass. For example, full-scale side and back at the default gain give 1.707, which the
        // guard brings to 1.
        fold_frame(audio.samples.data() + 8 * i, gain, 1.0f, frame);
        peak = std::max({peak, std::fabs(frame[4]), std::fabs(frame[5])});
    }
    if (options.peak_guard && peak > 1.0f) {
        const float scale = dsp::headroom_gain(peak);
        for (std::uint64_t i = 0; i < frames; ++i) {
            out.samples[6 * i + 4] *= scale;
            out.samples[6 * i + 5] *= scale;
        }
    }
    return out;
}

}  // namespace tq::ac3
