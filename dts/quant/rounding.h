// Rounding of quantiser inputs to integer codes: to nearest, ties to even.
#pragma once

#include <cmath>

namespace tq::dts {

// Nearest integer to v, halfway cases to the even neighbour (the default
// floating-point rounding mode; the program never changes it). Values of
// magnitude 2^52 and above are integers already and come back unchanged, as do
// infinities and NaN.
//
// Adding and removing 2^52 (with v's sign) makes the adder round away the
// fraction; the compiler may not fold it away, since the build forbids
// reassociation. Same result as std::nearbyint, without its environment save.
inline double round_half_even(double v) {
    constexpr double kTwo52 = 4503599627370496.0;
    if (!(std::fabs(v) < kTwo52)) return v;
    const double shift = std::copysign(kTwo52, v);
    return (v + shift) - shift;
}

}  // namespace tq::dts
