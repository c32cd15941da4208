/*
 * Runs the stereo pair through the steering decoder frame by frame, writes L', R' and C in place
 * and S into both rear channels after the delay, then scales the whole bed when its peak exceeds
 * full scale.
 */
#include "ac3/preprocess/matrix_decode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ac3/preprocess/matrix_steering.h"
#include "dsp/headroom_gain.h"

namespace tq::ac3 {

// NaN and infinities fail the first test; both ends of 0..40 are allowed.
bool rear_delay_in_range(double delay_ms) { return std::isfinite(delay_ms) && delay_ms >= 0.0 && delay_ms <= 40.0; }

std::uint64_t rear_delay_frames(std::uint32_t rate, double delay_ms) {
    // At 48 kHz a 20 ms delay gives 48000 * 20 / 1000 = 960 frames.
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(rate) * delay_ms / 1000.0));
}

PcmAudio matrix_decode_to_5_1(const PcmAudio& audio, MatrixSteeringStats* stats, double rear_delay_ms) {
    if (audio.channels != 2 || audio.layout != 2)
        throw std::runtime_error("matrix decode requires canonical 2-channel stereo input");
    if (audio.sample_rate == 0) throw std::runtime_error("matrix decode requires a valid sample rate");
    if (!rear_delay_in_range(rear_delay_ms)) throw std::runtime_error(kMatrixRearDelayMessage);

    const std::uint64_t delay = rear_delay_frames(audio.sample_rate, rear_delay_ms);
    const std::uint64_t frames = audio.frame_count();
    PcmAudio out;
    out.sample_rate = audio.sample_rate;
    out.channels = 6;
    out.layout = 3;
    // The buffer is `delay` frames longer than the input so the last delayed surround fits;
    // everything not written below, the LFE and the front channels of that tail, stays 0.
    out.samples.assign(static_cast<std::size_t>((frames + delay) * 6), 0.0f);

    MatrixSteering steering(audio.sample_rate);
    float peak = 0.0f;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const SteeredFrame s = steering.process(audio.samples[2 * i], audio.samples[2 * i + 1]);
        float* frame = out.samples.data() + 6 * i;
        frame[0] = static_cast<float>(s.left);
        frame[1] = static_cast<float>(s.right);
        frame[2] = static_cast<float>(s.centre);
        // The rear channels of frame i land in frame i + delay, so the first `delay` frames keep
        // silent rears.
        float* delayed = out.samples.data() + 6 * (i + delay);
        delayed[4] = static_cast<float>(s.surround);
        delayed[5] = delayed[4];
        // Only the surround's Ls copy is checked, since Rs holds the same value.
        peak = std::max({peak, std::fabs(frame[0]), std::fabs(frame[1]), std::fabs(frame[2]), std::fabs(delayed[4])});
    }
    // A single gain for every sample keeps the balance between channels and the delayed rears.
    if (peak > 1.0f) {
        const float gain = dsp::headroom_gain(peak);
        for (float& x : out.samples) x *= gain;
    }
    // The stats are optional; only a non-null pointer receives them.
    if (stats != nullptr) {
        stats->max_centre_steer = steering.stats.max_centre_steer;
        stats->max_surround_steer = steering.stats.max_surround_steer;
        stats->rear_delay_ms = rear_delay_ms;
    }
    return out;
}

}  // namespace tq::ac3
