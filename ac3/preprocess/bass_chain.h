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

#include "ac3/options/encoder_options.h"
#include "ac3/preprocess/bass_filters.h"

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

// What the peak guard does after the bass step, from the peaks the bass
// analysis found (before any guard gain). In bass-management mode the high
// parts left in the mains can peak above the input (the LR4 high-pass turns
// the phase of the low end) and the gained bass can lift the LFE past full
// scale: one gain for all six channels, 1 / the bed's peak, keeps the mains
// and the LFE in proportion so the bass still sums flat. Generated LFE
// leaves the mains full range, so only the LFE is scaled, by 1 / its peak.
// Every gain is exactly 1 without the guard or without a peak above 1.
//
// The bed's gain brings its peak to kBassBedCeiling rather than to full
// scale: coding adds its error on top of the peak, and a bed scaled to
// exactly 1.0 decoded (FFmpeg) to 1.0020 on a loud master at 448 kbit/s.
// The 0.1 dB below full scale holds that error at 448 and 640 kbit/s.
inline constexpr float kBassBedCeiling = 0.98855309f;  // -0.1 dBFS
struct BassGuardGains {
    float lfe_scale = 1.0f;  // the LFE alone (generated LFE)
    float bed_scale = 1.0f;  // all six channels (bass management)
};
BassGuardGains bass_guard_gains(const PreprocessOptions& options, float lfe_peak, float bed_peak);

// The largest magnitude of a 5.1 frame's six samples.
float frame_peak(const float* frame);

class BassChain {
public:
    // `bass_on`: run the crossover for this pass; `gains`: the peak guard's.
    BassChain(const PreprocessOptions& options, bool bass_on, BassGuardGains gains = {});

    bool bass_on() const { return bass_on_; }

    // The crossover step: the main channels' low parts into the LFE (in
    // bass-management mode onto the low-passed source LFE), and their high
    // parts kept in bass-management mode. Nothing when bass is off.
    void redirect_bass(float* frame);

    // All six channels of a bass-stepped frame times the guard's bed gain
    // (float products); nothing when that gain is 1.
    void scale_bed(float* frame) const {
        if (bed_scale_ == 1.0f) return;
        for (int c = 0; c < 6; ++c) frame[c] *= bed_scale_;
    }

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
    float bed_scale_;
    unsigned since_settle_ = 0;  // frames through the crossovers since their states were settled
};

}  // namespace tq::ac3
