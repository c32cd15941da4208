/*
 * Checks the bass settings, tests whether a source LFE carries signal, picks the peak guard's
 * gains and runs the per-frame crossover step. The constructor gives every filter in the low-pass
 * and high-pass banks the same LR4 design at the effective crossover. redirect_bass then sends
 * each frame's main channels through those banks, sums their low parts into the LFE and settles
 * the filter states every kSettleInterval frames. finish_lfe and scale_bed in the header apply the
 * guard gains afterwards.
 */
#include "ac3/preprocess/bass_chain.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dsp/headroom_gain.h"
#include "numeric/det_math.h"

namespace tq::ac3 {

double effective_crossover_hz(const PreprocessOptions& options) { return options.thx ? 80.0 : options.crossover_hz; }

void check_bass_settings(const PreprocessOptions& options) {
    // The checks are written negated so that a NaN crossover or gain also fails, since every
    // comparison with NaN is false.
    if (!(options.crossover_hz >= 40.0 && options.crossover_hz <= 120.0))
        throw std::runtime_error("crossover must be within 40..120 Hz");
    if (!(options.lfe_gain_db >= -12.0 && options.lfe_gain_db <= 6.0))
        throw std::runtime_error("lfe gain must be within -12..+6 dB");
    // Only a crossover the user gave can conflict; the 1e-9 tolerance lets an explicit 80 Hz pass.
    if (options.thx && options.crossover_given && std::fabs(options.crossover_hz - 80.0) > 1e-9)
        throw std::runtime_error("THX mode fixes crossover at 80 Hz; remove the crossover override");
}

bool source_lfe_active(float peak, double sum_squares, std::uint64_t frames) {
    // With zero frames the RMS is taken as 0, avoiding a division by zero, so the peak alone
    // decides.
    const double rms = frames > 0 ? std::sqrt(sum_squares / static_cast<double>(frames)) : 0.0;
    return static_cast<double>(peak) >= 1e-7 || rms >= 1e-8;
}

bool lfe_lowpass_precedes_bass(const PreprocessOptions& options) { return options.bass_mode == kBassManagement; }

BassGuardGains bass_guard_gains(const PreprocessOptions& options, float lfe_peak, float bed_peak) {
    BassGuardGains gains;
    // Without the guard both gains stay 1, and modes other than the two below also keep both at 1.
    if (!options.peak_guard) return gains;
    if (options.bass_mode == kBassManagement) {
        gains.bed_scale = dsp::headroom_gain(bed_peak, kBassBedCeiling);
    } else if (options.bass_mode == kBassGenerateLfe) {
        gains.lfe_scale = dsp::headroom_gain(lfe_peak);
    }
    return gains;
}

float frame_peak(const float* frame) {
    float peak = 0.0f;
    for (int c = 0; c < 6; ++c) peak = std::max(peak, std::fabs(frame[c]));
    return peak;
}

BassChain::BassChain(const PreprocessOptions& options, bool bass_on, BassGuardGains gains)
    : bass_on_(bass_on),
      keep_high_parts_(options.bass_mode == kBassManagement),
      lowpass_first_(bass_on && lfe_lowpass_precedes_bass(options)),
      lfe_gain_(static_cast<float>(tq::dm::db_to_amplitude(options.lfe_gain_db))),
      lfe_scale_(gains.lfe_scale),
      bed_scale_(gains.bed_scale) {
    // With bass off, no filter is designed, and redirect_bass returns before it steps any of them.
    if (bass_on_) design_lr4(effective_crossover_hz(options), lowpass_, highpass_);
}

void BassChain::redirect_bass(float* frame) {
    if (!bass_on_) return;
    float sum = 0.0f;
    for (std::size_t i = 0; i < kMainChannels.size(); ++i) {
        const int k = kMainChannels[i];
        // The input sample is read before the high part overwrites frame[k], so both filters see
        // the original sample.
        const float x = frame[k];
        sum += lowpass_[i].step_rounded(x);
        if (keep_high_parts_) frame[k] = highpass_[i].step_rounded(x);
    }
    // In bass-management mode the source LFE is low-passed here, before the sum is added, and
    // finish_lfe then skips its own low-pass.
    const float source = lowpass_first_ ? lfe_lowpass_.run(frame[kLfeChannel]) : frame[kLfeChannel];
    frame[kLfeChannel] = sum * lfe_gain_ + source;
    // The counter advances once per frame, so every filter in both banks is settled together every
    // kSettleInterval frames.
    if (++since_settle_ == dsp::kSettleInterval) {
        since_settle_ = 0;
        for (Lr4Filter& f : lowpass_) f.settle();
        for (Lr4Filter& f : highpass_) f.settle();
    }
}

}  // namespace tq::ac3
