// Generated LFE and LR4 bass management, one 5.1 frame at a time, shared by
// the whole-buffer stage and the streaming sinks so both compute the same
// samples. The low parts of the five main channels are summed, gained and
// added to the source LFE; in bass-management mode the mains keep only their
// high parts. Every 5.1 LFE passes the 120 Hz low-pass, but in bass-management
// mode only the source LFE does, before the bass is added: the LR4 low part
// is band-limited at the crossover already, and the low-pass's phase turn
// (about 150 degrees at 70-80 Hz) would keep it from summing in phase with
// the high parts left in the mains. Generated LFE, whose mains stay full
// range, low-passes the LFE with the bass in it.
#pragma once

#include <cstddef>

#include "ac3/preprocess/bass_filters.h"
#include "ac3/cli/encoder_options.h"

namespace tq::ac3 {

inline constexpr const char* kThxNeedsBassMessage = "internal THX preset requires bass-management mode";
inline constexpr const char* kBassLayoutMessage = "bass processing currently requires canonical 5.1 output layout";
inline constexpr const char* kSourceLfeActiveMessage =
    "source LFE is active; --generate-lfe is blocked unless --force-generate-lfe is supplied";

// The crossover in use: 80 Hz under the THX preset, else the option's value.
double effective_crossover_hz(const PreprocessOptions& options);

// The crossover range, LFE gain range and THX crossover checks, in that order.
void check_bass_settings(const PreprocessOptions& options);

// A source LFE carries signal when its peak reaches 1e-7 or its RMS 1e-8.
bool source_lfe_active(float peak, double sum_squares, std::uint64_t frames);

// True when the 120 Hz low-pass runs on the source LFE before the bass is
// added (bass-management mode) rather than on the finished LFE.
bool lfe_lowpass_precedes_bass(const PreprocessOptions& options);

class BassChain {
public:
    // `bass_on`: run the crossover for this pass; `lfe_scale`: the LFE peak guard factor.
    BassChain(const PreprocessOptions& options, bool bass_on, float lfe_scale);

    bool bass_on() const { return bass_on_; }

    // The crossover step: the main channels' low parts into the LFE (in
    // bass-management mode onto the low-passed source LFE), and their high
    // parts kept in bass-management mode. Nothing when bass is off.
    void redirect_bass(float* frame);

    // The LFE after the guard scale and, unless it came before the bass, the
    // 120 Hz low-pass.
    float finish_lfe(float lfe) {
        lfe *= lfe_scale_;
        return lowpass_first_ ? lfe : lfe_lowpass_.run(lfe);
    }
    // finish_lfe over `count` LFE samples `stride` floats apart, in place.
    void finish_lfe_run(float* lfe, std::size_t count, std::size_t stride) {
        for (std::size_t i = 0; i < count; ++i) lfe[i * stride] *= lfe_scale_;
        if (!lowpass_first_) lfe_lowpass_.run_strided(lfe, count, stride);
    }

private:
    bool bass_on_;
    bool keep_high_parts_;
    bool lowpass_first_;
    Lr4Bank lowpass_;
    Lr4Bank highpass_;
    LfeLowpass lfe_lowpass_;
    float lfe_gain_;
    float lfe_scale_;
};

}  // namespace tq::ac3
