// Lossy quantiser step sizes of DTS Coherent Acoustics by bit allocation index
// (ABITS 0..26), as a decoder applies them to direct (NFE) codes.
//
// Q22: step = kLossyStepQ22[ABITS] / 2^22 (exact in a double). The values are
// the standard's step sizes 1.6, 1.0, 0.8, 0.59, 0.5, 0.42, 0.34, 0.19, 0.11,
// 0.06, 0.035, 0.019, 0.011, 0.0065, 0.004, 0.0025, 0.0014, 0.0008, 0.00045,
// 0.0003, 0.00017, 0.00008, 0.00004, 0.00002, 0.00001, 0.000005 for ABITS
// 1..26, each rounded to the nearest multiple of 2^-22. ABITS 0 codes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tq::dts {

inline constexpr std::size_t kLossyStepCount = 27;
inline constexpr double kLossyStepQ22Scale = 4194304.0;  // 2^22

inline constexpr std::array<std::uint32_t, kLossyStepCount> kLossyStepQ22 = {
    0,      6710886, 4194304, 3355443, 2474639, 2097152, 1761608,
    1426063, 796918, 461373,  251658,  146801,  79692,   46137,
    27263,  16777,   10486,   5872,    3355,    1887,    1258,
    713,    336,     168,     84,      42,      21,
};

}  // namespace tq::dts
