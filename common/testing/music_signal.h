// A music-like test signal for the benchmarks and the quality tests: a small
// band at 120 beats a minute (kick and snare drums, hi-hat, a bass line, a
// plucked lead with vibrato, a slow chord pad), each voice with its own envelope and place in
// the stereo (or surround) image, and a quiet passage of a few seconds every
// half minute. Real music makes the encoders' searches work harder than
// steady tones do; this signal comes closer to it while staying
// deterministic (fixed seeds, no clock).
#pragma once
#include <cstdint>
#include <vector>

#include "testing/signals.h"

namespace tq::testing {

class MusicSignal {
public:
    MusicSignal(double sample_rate, int channels);
    // The next sample frame, one value per channel in [-1, 1].
    void next_frame(std::vector<double>& frame);

private:
    struct Pan {
        std::vector<double> gain;  // per channel
    };
    Pan pan_at(double position, double width) const;

    double rate_;
    int channels_;
    std::uint64_t n_ = 0;
    std::uint64_t last_beat_ = ~std::uint64_t{0};
    TestRandom random_{20261214};
    double kick_phase_ = 0.0, bass_phase_ = 0.0, lead_phase_ = 0.0, vibrato_phase_ = 0.0;
    double pad_phase_[3] = {0.0, 0.0, 0.0};
    double pad_phase_right_[3] = {0.1, 0.2, 0.3};
    double hat_last_ = 0.0, snare_tone_ = 0.0;
    Pan kick_pan_, snare_pan_, hat_pan_, bass_pan_, lead_pan_;
};

}  // namespace tq::testing

namespace tq::testing {

// `frames` frames of MusicSignal, one vector per channel.
std::vector<std::vector<double>> music_channels(double sample_rate, int channels, std::size_t frames);

}  // namespace tq::testing
