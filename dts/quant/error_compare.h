// How the encoder compares two error figures (mean squared errors, distances)
// so that near-equal results give the same decision on every machine.
//
// Two figures a and b are "equal within tolerance" when neither lies below the
// other by more than tol(a, b) = max(1e-8 x max(1, |a|, |b|), 1e-24). Callers
// break such ties by a fixed rule of their own (lower TMODE, lower scale
// index, lower channel, lower band, lower codebook row).
//
// WATCHOUT: "equal within tolerance" is not transitive, so these predicates
// must never serve as the ordering of a sort or heap. Use them only in a
// sequential scan that compares each candidate with the best so far.
#pragma once

#include <algorithm>
#include <cmath>

namespace tq::dts {

inline double error_tolerance(double a, double b) {
    return std::max(1e-8 * std::max({1.0, std::fabs(a), std::fabs(b)}), 1e-24);
}

// True when `candidate` is below `best` by more than the tolerance.
inline bool error_clearly_below(double candidate, double best) {
    return best - candidate > error_tolerance(candidate, best);
}

// True when neither figure is below the other by more than the tolerance
// (false when either is not a number).
inline bool errors_equal_within_tolerance(double a, double b) {
    return std::fabs(a - b) <= error_tolerance(a, b);
}

}  // namespace tq::dts
