// Scale-factor tables of DTS Coherent Acoustics, as a decoder applies them:
// the public standard's tables (ETSI TS 102 114, annex D), transcribed value
// for value (generated once from the table, one literal per entry).
//
// 6-bit table (SHUFF 5): entries 0..62 rise geometrically by about 2.2 dB from
// 1 to 8317638; entry 63 is 0 and is never used as a scale.
// 7-bit table (SHUFF 6, and the LFE scale byte): entries 0..124 rise by about
// 1.1 dB; entries 125..127 are 0. Entry 2i of the 7-bit table equals entry i of
// the 6-bit table.
//
// Units: subband amplitude units of the decoder's synthesis input (unsigned
// integers; a quantiser step is scale x lossy step size).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tq::dts {

inline constexpr std::size_t kScaleFactors6BitCount = 64;
inline constexpr std::size_t kScaleFactors7BitCount = 128;

// Largest usable 6-bit scale index (63 holds 0).
inline constexpr std::uint8_t kMaxScaleIndex6Bit = 62;
// Largest usable 7-bit scale index (125..127 hold 0).
inline constexpr std::uint8_t kMaxScaleIndex7Bit = 124;

inline constexpr std::array<std::uint32_t, kScaleFactors6BitCount> kScaleFactors6Bit = {
    1, 2, 2, 3, 3, 4, 6, 7,
    10, 12, 16, 20, 26, 34, 44, 56,
    72, 93, 120, 155, 200, 257, 331, 427,
    550, 708, 912, 1175, 1514, 1950, 2512, 3236,
    4169, 5370, 6918, 8913, 11482, 14791, 19055, 24547,
    31623, 40738, 52481, 67608, 87096, 112202, 144544, 186209,
    239883, 309030, 398107, 512861, 660693, 851138, 1096478, 1412538,
    1819701, 2344229, 3019952, 3890451, 5011872, 6456542, 8317638, 0,
};

inline constexpr std::array<std::uint32_t, kScaleFactors7BitCount> kScaleFactors7Bit = {
    1, 1, 2, 2, 2, 2, 3, 3,
    3, 4, 4, 5, 6, 7, 7, 8,
    10, 11, 12, 14, 16, 18, 20, 23,
    26, 30, 34, 38, 44, 50, 56, 64,
    72, 82, 93, 106, 120, 136, 155, 176,
    200, 226, 257, 292, 331, 376, 427, 484,
    550, 624, 708, 804, 912, 1035, 1175, 1334,
    1514, 1718, 1950, 2213, 2512, 2851, 3236, 3673,
    4169, 4732, 5370, 6095, 6918, 7852, 8913, 10116,
    11482, 13032, 14791, 16788, 19055, 21627, 24547, 27861,
    31623, 35892, 40738, 46238, 52481, 59566, 67608, 76736,
    87096, 98855, 112202, 127350, 144544, 164059, 186209, 211349,
    239883, 272270, 309030, 350752, 398107, 451856, 512861, 582103,
    660693, 749894, 851138, 966051, 1096478, 1244515, 1412538, 1603245,
    1819701, 2065380, 2344229, 2660725, 3019952, 3427678, 3890451, 4415704,
    5011872, 5688529, 6456542, 7328245, 8317638, 0, 0, 0,
};

}  // namespace tq::dts
