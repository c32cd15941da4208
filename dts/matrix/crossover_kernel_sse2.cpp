#include "dts/matrix/crossover_kernels.h"
#include "dts/matrix/double_pair.h"

namespace tq {
namespace {

// Lane 0 of each pair carries a channel's low-pass, lane 1 its high-pass:
// both crossover filters of a channel take the same input sample.
using Pair = DoublePair;

struct PairCoefficients {
    Pair b0, b1, b2, a1, a2;
};

struct PairState {
    Pair z1, z2;
};

// run_biquad on both lanes.
inline Pair run_pair(const PairCoefficients& k, PairState& s, Pair x) {
    const Pair y = k.b0 * x + s.z1;
    s.z1 = flush_tiny_pair(k.b1 * x - k.a1 * y + s.z2);
    s.z2 = flush_tiny_pair(k.b2 * x - k.a2 * y);
    return y;
}

}  // namespace

void crossover_kernel_sse2(const dsp::Biquad& low, const dsp::Biquad& high, CrossoverStates& states, float* const* mains,
                           std::size_t count, double* low_sum) {
    const PairCoefficients k{Pair{low.b0, high.b0}, Pair{low.b1, high.b1}, Pair{low.b2, high.b2},
                             Pair{low.a1, high.a1}, Pair{low.a2, high.a2}};
    PairState state[kCrossoverMains][2];
    for (int ch = 0; ch < kCrossoverMains; ++ch) {
        for (int j = 0; j < 2; ++j) {
            state[ch][j] = {Pair{states.z1[j][ch][0], states.z1[j][ch][1]},
                            Pair{states.z2[j][ch][0], states.z2[j][ch][1]}};
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        double sum = 0.0;
        for (int ch = 0; ch < kCrossoverMains; ++ch) {
            const double x = static_cast<double>(mains[ch][i]);
            const Pair split = run_pair(k, state[ch][1], run_pair(k, state[ch][0], Pair{x, x}));
            mains[ch][i] = static_cast<float>(split[1]);
            sum = sum + split[0];  // L, R, C, Ls, Rs in that order
        }
        low_sum[i] = sum;
    }
    for (int ch = 0; ch < kCrossoverMains; ++ch) {
        for (int j = 0; j < 2; ++j) {
            for (int f = 0; f < 2; ++f) {
                states.z1[j][ch][f] = state[ch][j].z1[f];
                states.z2[j][ch][f] = state[ch][j].z2[f];
            }
        }
    }
}

}  // namespace tq
