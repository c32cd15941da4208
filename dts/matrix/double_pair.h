// Two doubles in one SSE2 register, which every x86-64 processor has, for
// running two independent computations side by side. Each lane performs
// exactly the operations a scalar double would, in the same order (+ - * /
// and the square root are correctly rounded in IEEE 754, and -ffp-contract=off
// keeps products and sums apart), so a lane's result is the scalar result bit
// for bit.
#pragma once

#include "dsp/tiny_state.h"

namespace tq {

using DoublePair = double __attribute__((vector_size(16)));
using DoublePairMask = long long __attribute__((vector_size(16)));

inline DoublePair splat_pair(double v) { return DoublePair{v, v}; }

// std::fabs on both lanes.
inline DoublePair fabs_pair(DoublePair v) {
    return reinterpret_cast<DoublePair>(reinterpret_cast<DoublePairMask>(v) &
                                        DoublePairMask{0x7fffffffffffffffLL, 0x7fffffffffffffffLL});
}

// std::sqrt on both lanes (SQRTPD, correctly rounded like SQRTSD).
inline DoublePair sqrt_pair(DoublePair v) { return __builtin_ia32_sqrtpd(v); }

// flush_tiny_state on both lanes: |v| < kTinyState becomes +0, everything
// else (not-a-number included) passes unchanged.
inline DoublePair flush_tiny_pair(DoublePair v) {
    const DoublePairMask tiny = fabs_pair(v) < splat_pair(dsp::kTinyState);
    return reinterpret_cast<DoublePair>(reinterpret_cast<DoublePairMask>(v) & ~tiny);
}

}  // namespace tq
