// A music mix with the spectral balance of real recordings, for judging lossy
// encoders: most of the energy in the bass (kick drum, bass line), octave-band
// levels falling about 6 dB per octave above 500 Hz, and yet plainly audible
// content up to 20 kHz (cymbals, hi-hats, the bright overtones of a keyboard
// and a lead, a shaped noise bed). Stereo, left channel, octave bands from
// 62.5 Hz against the whole: -3, -12, -13, -20 (500 Hz), -25, -31, -37, -42,
// -45 dB (16 kHz and up). The snare's crack and the hi-hats give sharp
// onsets that switch blocks in a transient detector, more often in the left
// channel (snare) than in the right (hi-hats). The channels differ: the keys
// lean left, the lead and the hi-hats right, the snare left of centre, and
// the noise of the cymbals and of the bed is drawn separately for each
// channel.
//
// In 5.1 (WAVE order L, R, C, LFE, Ls, Rs) the lead, bass and kick sit in the
// centre, the LFE carries the kick and the bass below 120 Hz, and the
// surrounds carry the bed, the cymbals and some keys, each with its own noise.
//
// The samples come from plain arithmetic, det_math and fixed seeds: the same
// on every processor.
#pragma once

#include <cstddef>
#include <vector>

namespace tq::testing {

// `frames` frames of the mix for 2 or 6 channels (planar, one vector per
// channel), scaled so that the largest sample magnitude over all channels is
// `peak` (pass, say, 0.89 for a master at -1 dBFS).
std::vector<std::vector<double>> music_mix_channels(double sample_rate, int channels, std::size_t frames,
                                                    double peak);

// A loud stereo master for bass management: the mix (2 channels) with a
// kick in the middle of the image every half second (a glide from 145 to
// 55 Hz dying away in 60 ms, 0.7 against the mix's 0.3 before scaling),
// scaled so that its largest sample magnitude is `peak`. Its LFE, once
// bass-managed, carries the kick's top near the crossover.
std::vector<std::vector<double>> kick_master_channels(double sample_rate, std::size_t frames, double peak);

}  // namespace tq::testing
