// The rank of an upgrade's score as an unsigned 64-bit number, and a cheap
// form of it for scores whose logarithm comes from a faster routine.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tq::dts {

// q = (v + 256) x 2^20 becomes 1 when not above 0, 2^64 - 2 when at or above
// 2^64, else floor(q + 0.5) + 1.
inline std::uint64_t rank_of_score(double v) {
    const double q = (v + 256.0) * 1048576.0;
    if (!(q > 0.0)) return 1;
    if (q >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max() - 1;
    return static_cast<std::uint64_t>(std::floor(q + 0.5)) + 1;
}

// rank_of_score(v) for a score v' built with a logarithm that may differ from
// the exact one in its last bits, or 0 when that could change the rank.
// Any double's base-2 logarithm is below 1100 in magnitude, so one unit in its
// last place is at most 2^-42; two logarithms each within a few units of the
// true value, and scores summed from them in the same order, differ by far
// less than 2^-30, which moves q by less than 2^-10. So where q' + 0.5 lies
// farther than 2^-10 from an integer, and q' is well inside (0, 2^40) (where
// q + 0.5 is exact to 2^-12), floor(q' + 0.5) = floor(q + 0.5). About one
// score in 500 falls back.
inline std::uint64_t rank_if_clear(double v) {
    constexpr double kMargin = 1.0 / 1024.0;
    const double q = (v + 256.0) * 1048576.0;
    if (!(q > 1.0) || !(q < 1099511627776.0)) return 0;
    const double h = q + 0.5;
    const double whole = std::floor(h);
    const double fraction = h - whole;
    if (!(fraction > kMargin && fraction < 1.0 - kMargin)) return 0;
    return static_cast<std::uint64_t>(whole) + 1;
}

}  // namespace tq::dts
