/*
 * Turns a decoded PCM buffer into 48 kHz audio for AC-3 in a fixed order: it folds 7.1 to 5.1,
 * refuses layouts it cannot map, resamples, runs generated LFE or bass management, then low-passes
 * the LFE unless the bass step already did. The bass step measures the source LFE, runs one
 * BassChain over each interleaved frame in order, and scales by guard gains taken from the peaks
 * it saw.
 */
#include "ac3/preprocess/preprocess_audio.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "ac3/preprocess/bass_chain.h"
#include "ac3/preprocess/rear_fold.h"
#include "ac3/preprocess/resample_to_48k.h"

namespace tq::ac3 {

PcmAudio apply_bass_management(PcmAudio audio, const PreprocessOptions& options, float* bass_headroom_gain) {
    // Set first, so every early return reports unity gain.
    if (bass_headroom_gain != nullptr) *bass_headroom_gain = 1.0f;
    if (options.bass_mode == kBassNone) {
        if (options.thx) throw std::runtime_error(kThxNeedsBassMessage);
        return audio;
    }
    // preprocess_audio resamples before this point, so only a direct call can reach this throw,
    // for example with a 44.1 kHz buffer.
    if (audio.sample_rate != kCoreRate) throw std::runtime_error("bass processing contract requires 48 kHz PCM");
    if (audio.channels != 6 || audio.layout != 3) throw std::runtime_error(kBassLayoutMessage);
    check_bass_settings(options);

    // The source LFE is measured before the chain touches it, so the activity check sees the input
    // and not the redirected bass.
    const std::uint64_t frames = audio.frame_count();
    float source_peak = 0.0f;
    double source_sum_squares = 0.0;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const float lfe = audio.samples[6 * i + kLfeChannel];
        source_peak = std::max(source_peak, std::fabs(lfe));
        source_sum_squares += static_cast<double>(lfe) * static_cast<double>(lfe);
    }
    // Only generated-LFE mode refuses a live source LFE. One sample of 1e-6 counts as live, and
    // force_generate_lfe skips the check.
    if (options.bass_mode == kBassGenerateLfe && !options.force_generate_lfe &&
        source_lfe_active(source_peak, source_sum_squares, frames))
        throw std::runtime_error(kSourceLfeActiveMessage);

    BassChain chain(options, true);
    float lfe_peak = 0.0f;
    float bed_peak = 0.0f;
    for (std::uint64_t i = 0; i < frames; ++i) {
        float* frame = audio.samples.data() + 6 * i;
        chain.redirect_bass(frame);
        lfe_peak = std::max(lfe_peak, std::fabs(frame[kLfeChannel]));
        bed_peak = std::max(bed_peak, frame_peak(frame));
    }
    const BassGuardGains gains = bass_guard_gains(options, lfe_peak, bed_peak);
    // A gain of exactly 1 skips the pass, so an unguarded or quiet bed keeps the very samples the
    // chain produced.
    if (gains.lfe_scale != 1.0f) {
        for (std::uint64_t i = 0; i < frames; ++i) audio.samples[6 * i + kLfeChannel] *= gains.lfe_scale;
    }
    if (gains.bed_scale != 1.0f) {
        for (float& x : audio.samples) x *= gains.bed_scale;
    }
    if (bass_headroom_gain != nullptr) *bass_headroom_gain = gains.bed_scale;
    return audio;
}

void apply_lfe_lowpass(PcmAudio& audio) {
    if (audio.channels != 6 || audio.layout != 3) return;
    LfeLowpass lowpass;
    lowpass.run_strided(audio.samples.data() + kLfeChannel, audio.frame_count(), 6);
}

PcmAudio preprocess_audio(PcmAudio audio, const PreprocessOptions& options, float* bass_headroom_gain) {
    // Folding first turns an 8-channel 7.1 input into six channels, so it passes the next check.
    // Other 8-channel layouts are refused there.
    if (audio.layout == 4) audio = fold_7_1_to_5_1(audio, options);
    if (audio.channels > 6)
        throw std::runtime_error("Input has more than 6 channels and cannot be safely mapped to AC-3");
    // Mono and stereo with layout 0 pass this check; three or more channels with layout 0 do not.
    if (audio.layout == 0 && audio.channels >= 3)
        throw std::runtime_error("Ambiguous multichannel layout; refusing to guess channel positions");
    audio = resample_to_48k(std::move(audio));
    audio = apply_bass_management(std::move(audio), options, bass_headroom_gain);
    // In bass-management mode the bass step low-passed the source LFE itself.
    if (!lfe_lowpass_precedes_bass(options)) apply_lfe_lowpass(audio);
    return audio;
}

}  // namespace tq::ac3
