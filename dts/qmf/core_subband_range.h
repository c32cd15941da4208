// The range of a DTS Core subband sample. A decoder holds every subband
// sample in 24 bits: a dequantised code (code x scale x step) saturates at
// -2^23 and 2^23 - 1, and so do an ADPCM prediction and the predicted sample
// (the saturated prediction plus the saturated residual), which is also what
// later predictions read.
//
// On the scale of our analysis (kQmfInputScale) a full-scale sine reaches just
// under 2^23 in its subband. A waveform whose band-limited peak exceeds a
// full-scale sine's does not fit: a square wave from about 0.7 of full scale
// on (0.82 band-limited), a bass note or kick drum clipped in mastering. What
// a listener then hears is the synthesis of the saturated samples. As the
// synthesis preserves energy (our analysis is its adjoint), no stream decodes
// closer to such an input than the one whose subband samples are the input's,
// clamped to this range; so the frames carry exactly those.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq::dts {

inline constexpr double kCoreSubbandLowest = -8388608.0;  // -2^23
inline constexpr double kCoreSubbandHighest = 8388607.0;  // 2^23 - 1

// v limited to the range. Written as max(lowest, v) then min(highest, .) with
// the operand order of the SSE2/AVX2 min and max instructions, so vector
// code that uses them gives the same bits (NaN passes through, -0 stays -0).
inline double clamp_core_subband(double v) {
    const double t = kCoreSubbandLowest > v ? kCoreSubbandLowest : v;
    return kCoreSubbandHighest < t ? kCoreSubbandHighest : t;
}

// clamp_core_subband on v[0..n-1] in place, two at a time where SSE2 is there
// (the same bits).
inline void clamp_core_subbands(double* v, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128d low = _mm_set1_pd(kCoreSubbandLowest), high = _mm_set1_pd(kCoreSubbandHighest);
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(v + i, _mm_min_pd(high, _mm_max_pd(low, _mm_loadu_pd(v + i))));
#endif
    for (; i < n; ++i) v[i] = clamp_core_subband(v[i]);
}

}  // namespace tq::dts
