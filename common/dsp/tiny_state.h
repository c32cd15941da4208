// Flushing of decaying recursive states (filter memories, smoothed powers,
// steering values) to exactly 0.
//
// In silence, or on a channel that carries exact zeros, such a state decays
// geometrically into the subnormal range, where x86 arithmetic takes a slow
// microcode path, and round-to-nearest then holds it there for good (a x the
// smallest subnormal rounds back to itself for 0.5 < a < 1): every later
// sample pays. Setting the state to 0 once it falls below kTinyState keeps
// the arithmetic in the normal range without touching the processor's
// flush-to-zero modes, which would change every other computation.
//
// Why 1e-290 changes no output sample:
//   - it lies 18 decades above the subnormal range (2.2e-308), so a state,
//     or a state times any of our coefficients (all above 1e-6), is normal
//     until it is flushed;
//   - any nonzero float sample drives a state far above it: samples are at
//     least 1.4e-45 (the smallest float subnormal), so a filter memory gets at
//     least ~1e-51 and a smoothed power at least ~1e-93;
//   - a value below 1e-290 added to one above ~1e-273 is under half an ulp of
//     it and rounds away, and cast to float it is a zero. Replacing it by 0
//     therefore changes only values that become float zeros anyway; at most
//     the sign of such a zero may differ, and no encoder stage depends on the
//     sign of a zero sample.
#pragma once

#include <cmath>

namespace tq::dsp {

inline constexpr double kTinyState = 1e-290;

// v, or exactly 0 when |v| < kTinyState. Compiles to a compare and a mask,
// without a branch.
inline double flush_tiny_state(double v) { return std::fabs(v) < kTinyState ? 0.0 : v; }

}  // namespace tq::dsp
