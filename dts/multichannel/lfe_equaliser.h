// Pre-equalisation of the Core LFE for the decoders' LFE interpolation.
//
// A decoder rebuilds the LFE from its 64-fold decimated samples through its
// interpolation filter, whose passband is not flat: it falls like a Gaussian,
// about -1 dB at 50 Hz, -2.5 dB at 80, -3.9 at 100, -5.7 at 120 and -16.8 at
// 200 (at 48 kHz; the figures scale with the rate, -4.7 dB at 100 Hz at
// 44.1 kHz). Measured through FFmpeg's decoder on 5.1 streams of ours, with
// the main channels flat to 0.01 dB. Every LFE the encoder writes goes
// through the equaliser: a plain 5.1 LFE then decodes flat, and where the LFE
// holds the low half of a bass crossover whose high half stays in the mains
// (the matrix bed), the two halves add up again.
//
// The equaliser is a symmetric 7-tap filter on the decimated samples (taps 64
// input samples apart), centred, so the LFE keeps its alignment with the
// main channels. Its taps are the least-squares fit, over 20..300 Hz and
// crossovers 40..120 Hz weighted by the crossover's low half, of the
// response that makes the decoded sum flat, with exactly unity gain at 0 Hz
// and a small penalty on the gain above 325 Hz, where the decoder passes
// nothing: a lift of +0.9 dB at 50 Hz, +4.3 at 100, +8.6 at 150 and +11.1
// at 200, falling back to 0 near the decimated band's edge. Predicted decoded
// sums stay within 0.7 dB of flat from 30 to 250 Hz at both rates; the LFE on
// its own decodes within -0.1..+0.4 dB of flat from 0 to 120 Hz at both.
#pragma once

#include <array>

namespace tq::dts {

// g0 (centre), g1, g2, g3; g0 + 2 (g1 + g2 + g3) = 1.
inline constexpr std::array<double, 4> kLfeEqualiserTaps = {1.9952348538, -0.0455580145, -0.7279500346, 0.2758906222};

// Input samples between taps: the LFE decimation.
inline constexpr int kLfeEqualiserTapSpacing = 64;

// Samples the filter reaches to either side of its centre.
inline constexpr int kLfeEqualiserReach = 3 * kLfeEqualiserTapSpacing;  // 192

// The equalised sample centred on x[0]: sum of g|k| x[64 k], k = -3..3.
inline double equalise_lfe_sample(const double* x) {
    double y = kLfeEqualiserTaps[0] * x[0];
    for (int k = 1; k <= 3; ++k)
        y = y + kLfeEqualiserTaps[k] * (x[-k * kLfeEqualiserTapSpacing] + x[k * kLfeEqualiserTapSpacing]);
    return y;
}

}  // namespace tq::dts
