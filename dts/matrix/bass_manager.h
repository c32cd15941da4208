// Bass management for the matrix bed: each of L, R, C, Ls and Rs is split by
// an LR4 crossover; the high part stays in the channel, and the five low
// parts are summed and scaled by the LFE gain into the LFE, replacing
// whatever the LFE held. The LR4 halves of a channel sum to an allpass, so
// the mains and the LFE (divided by its gain) add back to the input's level
// at every frequency. The low part is band-limited at the crossover already;
// no further LFE low-pass follows, as its phase turn near the crossover would
// make the two halves partly cancel.
//
// Filter states persist across process() calls, so a signal split into blocks
// gives exactly the samples of one long block.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/biquad.h"
#include "dts/matrix/channels6.h"
#include "dts/matrix/crossover_kernels.h"

namespace tq {

struct BassManagerConfig {
    std::uint32_t sample_rate = 48000;  // 44100 or 48000
    double crossover_hz = 80.0;         // 40..120
    double lfe_gain_db = 0.0;           // -12..+6
};

class BassManager {
public:
    // Checks in this order, each failure a std::invalid_argument:
    //   rate 44100 or 48000  "bass management requires 44.1 or 48 kHz"
    //   40 <= crossover <= 120  "crossover must be within 40..120 Hz"
    //   -12 <= gain <= 6  "LFE gain must be within -12..+6 dB"
    // A not-a-number crossover or gain fails its range check.
    explicit BassManager(BassManagerConfig config);

    // Processes the six channels in place, sample by sample. R, C, LFE, Ls and
    // Rs must be as long as L, else std::invalid_argument
    // "bass-management channel length mismatch" (nothing is touched then).
    void process(Channels6& channels);

    double linear_lfe_gain() const { return lfe_gain_; }

    // True when every filter state is exactly 0: on a new manager, and again
    // once silence has let the crossovers decay (states that fall below
    // kTinyState are set to 0 rather than left on subnormals).
    bool at_rest() const;

private:
    BassManagerConfig config_;
    // One Butterworth section design serves both sections of every channel's
    // LR4 low-pass, another every high-pass; the memories are per section,
    // channel and filter.
    dsp::Biquad crossover_low_;
    dsp::Biquad crossover_high_;
    CrossoverStates crossover_states_;
    CrossoverKernel crossover_kernel_;
    double lfe_gain_ = 1.0;
};

}  // namespace tq
