#include "ac3/alloc/mantissa_quantizer.h"

#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ac3/analysis/mdct.h"
#include "ac3/bitstream/bit_writer.h"

namespace tq::ac3 {
namespace {

// Levels of the symmetric quantisers of bap 1..5, and for each the offset
// (levels - 1) / levels and the step 2 / levels.
constexpr int k_levels[6] = {0, 3, 5, 7, 11, 15};
struct SymmetricQuantiser {
    double offset;
    double step;
};
constexpr std::array<SymmetricQuantiser, 6> k_symmetric = [] {
    std::array<SymmetricQuantiser, 6> q{};
    for (int bap = 1; bap < 6; ++bap) {
        const int levels = k_levels[bap];
        q[bap] = {double(levels - 1) / levels, 2.0 / levels};
    }
    return q;
}();

// The largest double below 1.0.
constexpr double k_below_one = 1.0 - 0x1p-53;

// step^e for the exponents 0..24, by repeated products (exact for 2 and 1/2).
constexpr std::array<double, 25> powers_of(double step) {
    std::array<double, 25> p{};
    double v = 1.0;
    for (auto& x : p) {
        x = v;
        v *= step;
    }
    return p;
}

// 2^e for the exponents 0..24 (scaling by them is exact, as ldexp is).
constexpr std::array<double, 25> k_powers_of_two = powers_of(2.0);

// std::round (half away from zero) for |x| < 2^63: the fraction left by
// truncation is exact.
double round_half_away(double x) {
    const double t = static_cast<double>(static_cast<std::int64_t>(x));
    const double fraction = x - t;
    return t + static_cast<double>(int(fraction >= 0.5) - int(fraction <= -0.5));
}

// The level a decoder gives each code of the symmetric quantisers of bap
// 1..5, as dequantize_code computes it.
constexpr std::array<std::array<double, 15>, 6> k_symmetric_levels = [] {
    std::array<std::array<double, 15>, 6> t{};
    for (int bap = 1; bap < 6; ++bap) {
        for (std::uint32_t code = 0; code < std::uint32_t(k_levels[bap]); ++code) {
            t[bap][code] = (2.0 * code - (k_levels[bap] - 1)) / k_levels[bap];
        }
    }
    return t;
}();

// 2^-e for the exponents 0..24: dividing by 2^e and multiplying by 2^-e
// give the same bits (both exact while the result stays normal, as every
// level of -1..1 scaled by 2^-24 does).
constexpr std::array<double, 25> k_inverse_powers_of_two = powers_of(0.5);

// Bits of the ungrouped codes of bap 6..15.
constexpr std::array<std::uint32_t, 16> k_code_bits = {0, 0, 0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

// reconstructed_coefficient spelled out: the same clamps, roundings and
// scalings, with the code's level read straight from the quantiser
// (the signed value of a bap 6..15 code is the rounded product itself).
[[gnu::always_inline]] inline double reconstruct(double coefficient, std::uint8_t exponent, std::uint8_t bap) {
    if (bap == 0) return 0.0;
    if (bap > 15) throw std::runtime_error("invalid bap");
    double m = exponent <= 24 ? coefficient * k_powers_of_two[exponent] : std::ldexp(coefficient, exponent);
    if (std::isnan(m)) m = 0.0;
    if (m < -1.0) m = -1.0;
    if (m > k_below_one) m = k_below_one;
    double level;
    if (bap <= 5) {
        const int levels = k_levels[bap];
        const int c = static_cast<int>(round_half_away((m + k_symmetric[bap].offset) / k_symmetric[bap].step));
        level = k_symmetric_levels[bap][c < 0 ? 0 : (c > levels - 1 ? levels - 1 : c)];
    } else {
        const double half_range = k_powers_of_two[k_code_bits[bap] - 1];
        double q = round_half_away(m * half_range);
        if (q < -half_range) q = -half_range;
        if (q > half_range - 1.0) q = half_range - 1.0;
        level = q * k_inverse_powers_of_two[k_code_bits[bap] - 1];
    }
    return exponent <= 24 ? level * k_inverse_powers_of_two[exponent] : std::ldexp(level, -exponent);
}

void reconstruct_generic(const double* coefficients, const std::uint8_t* exponents, const std::uint8_t* baps,
                         std::uint32_t begin, std::uint32_t end, double* out) {
    for (std::uint32_t k = begin; k < end; ++k) out[k] = reconstruct(coefficients[k], exponents[k], baps[k]);
}

// reconstruct's quantisers as one per bap, for four mantissas side by side:
// the code is round((m + offset) / step) held to [low, high].
// - bap 1..5: as reconstruct; the level (2 code - high) / (high + 1), as
//   k_symmetric_levels computes it (2 code - (levels - 1)) / levels.
// - bap 6..15: offset 0 and step 2^-(bits - 1). Adding +0 only turns a -0
//   into +0, which the rounding to a whole code does anyway, and dividing
//   by that step is exact, as multiplying by 2^(bits - 1) is; the level is
//   code times step, as reconstruct has it. Only these have low below 0.
// - bap 0: step 1 and the code held to [0, 0]: the level, as bap 1..5
//   compute it, is +0, as reconstruct gives.
// Each bap's constants in a row of four, read a lane at a time.
alignas(32) constexpr std::array<std::array<double, 4>, 16> k_lane_quantisers = [] {
    std::array<std::array<double, 4>, 16> q{};
    q[0] = {0.0, 1.0, 0.0, 0.0};  // offset, step, low, high
    for (int bap = 1; bap < 16; ++bap) {
        if (bap <= 5) {
            q[bap] = {k_symmetric[bap].offset, k_symmetric[bap].step, 0.0, k_levels[bap] - 1.0};
        } else {
            const double half_range = k_powers_of_two[k_code_bits[bap] - 1];
            q[bap] = {0.0, k_inverse_powers_of_two[k_code_bits[bap] - 1], -half_range, half_range - 1.0};
        }
    }
    return q;
}();

// Four rows of four (one a lane) turned into four columns (one a constant).
struct Columns {
    __m256d c0, c1, c2, c3;
};
[[gnu::target("avx2")]] [[gnu::always_inline]] inline Columns columns(const double* r0, const double* r1,
                                                                      const double* r2, const double* r3) {
    const __m256d row0 = _mm256_load_pd(r0);
    const __m256d row1 = _mm256_load_pd(r1);
    const __m256d row2 = _mm256_load_pd(r2);
    const __m256d row3 = _mm256_load_pd(r3);
    const __m256d even01 = _mm256_unpacklo_pd(row0, row1);  // r0[0] r1[0] r0[2] r1[2]
    const __m256d odd01 = _mm256_unpackhi_pd(row0, row1);
    const __m256d even23 = _mm256_unpacklo_pd(row2, row3);
    const __m256d odd23 = _mm256_unpackhi_pd(row2, row3);
    return {_mm256_permute2f128_pd(even01, even23, 0x20), _mm256_permute2f128_pd(odd01, odd23, 0x20),
            _mm256_permute2f128_pd(even01, even23, 0x31), _mm256_permute2f128_pd(odd01, odd23, 0x31)};
}

// Whether any of four bytes lies above 24 (for each byte b <= 127, b + 103
// sets its top bit just where b > 24, without a carry; a byte above 127 has
// it set already).
constexpr bool any_byte_above_24(std::uint32_t bytes) {
    return (((bytes + 0x67676767u) | bytes) & 0x80808080u) != 0;
}

// The same as reconstruct_generic, four coefficients at a time in AVX
// registers: each lane does reconstruct's clamps, additions, divisions,
// roundings and products on the same values (the power of two of an
// exponent made from its bits, exact as the table's), so the bits are the
// same. Four coefficients with an exponent above 24 or an invalid bap, and
// the last few, go through reconstruct itself.
[[gnu::target("avx2")]] void reconstruct_avx2(const double* coefficients, const std::uint8_t* exponents,
                                              const std::uint8_t* baps, std::uint32_t begin, std::uint32_t end,
                                              double* out) {
    const __m256d minus_one = _mm256_set1_pd(-1.0);
    const __m256d below_one = _mm256_set1_pd(k_below_one);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d minus_half = _mm256_set1_pd(-0.5);
    const __m256d one = _mm256_set1_pd(1.0);
    std::uint32_t k = begin;
    for (; k + 4 <= end; k += 4) {
        std::uint32_t bap_bytes, exponent_bytes;
        std::memcpy(&bap_bytes, baps + k, 4);
        std::memcpy(&exponent_bytes, exponents + k, 4);
        if (bap_bytes == 0) {
            _mm256_storeu_pd(out + k, _mm256_setzero_pd());
            continue;
        }
        if ((bap_bytes & 0xF0F0F0F0u) != 0 || any_byte_above_24(exponent_bytes)) {
            for (std::uint32_t i = k; i < k + 4; ++i) out[i] = reconstruct(coefficients[i], exponents[i], baps[i]);
            continue;
        }
        const double* q0 = k_lane_quantisers[bap_bytes & 0xFFu].data();
        const double* q1 = k_lane_quantisers[bap_bytes >> 8 & 0xFFu].data();
        const double* q2 = k_lane_quantisers[bap_bytes >> 16 & 0xFFu].data();
        const double* q3 = k_lane_quantisers[bap_bytes >> 24].data();
        // 2^e and 2^-e from their exponent fields.
        const __m256i e64 = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(exponent_bytes)));
        const __m256d scale_up =
            _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(e64, _mm256_set1_epi64x(1023)), 52));
        const __m256d scale_down =
            _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(1023), e64), 52));
        __m256d m = _mm256_mul_pd(_mm256_loadu_pd(coefficients + k), scale_up);
        m = _mm256_and_pd(m, _mm256_cmp_pd(m, m, _CMP_ORD_Q));  // NaN -> +0
        m = _mm256_blendv_pd(m, minus_one, _mm256_cmp_pd(m, minus_one, _CMP_LT_OQ));
        m = _mm256_blendv_pd(m, below_one, _mm256_cmp_pd(m, below_one, _CMP_GT_OQ));
        const Columns c = columns(q0, q1, q2, q3);
        const __m256d offset = c.c0, step = c.c1, low = c.c2, high = c.c3;
        const __m256d x = _mm256_div_pd(_mm256_add_pd(m, offset), step);
        // round_half_away: the whole part, and one more away from zero
        // where the fraction left is a half or more.
        const __m256d whole = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d fraction = _mm256_sub_pd(x, whole);
        const __m256d up = _mm256_and_pd(_mm256_cmp_pd(fraction, half, _CMP_GE_OQ), one);
        const __m256d down = _mm256_and_pd(_mm256_cmp_pd(fraction, minus_half, _CMP_LE_OQ), one);
        __m256d code = _mm256_add_pd(whole, _mm256_sub_pd(up, down));
        code = _mm256_blendv_pd(code, low, _mm256_cmp_pd(code, low, _CMP_LT_OQ));
        code = _mm256_blendv_pd(code, high, _mm256_cmp_pd(code, high, _CMP_GT_OQ));
        const __m256d symmetric =
            _mm256_div_pd(_mm256_sub_pd(_mm256_add_pd(code, code), high), _mm256_add_pd(high, one));
        const __m256d level = _mm256_blendv_pd(_mm256_mul_pd(code, step), symmetric,
                                               _mm256_cmp_pd(low, _mm256_setzero_pd(), _CMP_EQ_OQ));
        _mm256_storeu_pd(out + k, _mm256_mul_pd(level, scale_down));
    }
    for (; k < end; ++k) out[k] = reconstruct(coefficients[k], exponents[k], baps[k]);
}

}  // namespace

void reconstruct_coefficients(const double* coefficients, const std::uint8_t* exponents, const std::uint8_t* baps,
                              std::uint32_t begin, std::uint32_t end, double* out, DctKernel kernel) {
    if (kernel == DctKernel::avx2) {
        reconstruct_avx2(coefficients, exponents, baps, begin, end, out);
    } else {
        reconstruct_generic(coefficients, exponents, baps, begin, end, out);
    }
}

void reconstruct_coefficients(const double* coefficients, const std::uint8_t* exponents, const std::uint8_t* baps,
                              std::uint32_t begin, std::uint32_t end, double* out) {
    reconstruct_coefficients(coefficients, exponents, baps, begin, end, out, selected_kernel());
}

std::uint32_t mantissa_bits_for_bap(std::uint8_t bap) {
    switch (bap) {
        case 0:
        case 1:
        case 2:
        case 4:
            return 0;
        case 3:
            return 3;
        case 5:
            return 4;
        case 14:
            return 14;
        case 15:
            return 16;
        default:
            if (bap <= 13) return bap - 1u;
            throw std::runtime_error("invalid bap");
    }
}

std::uint32_t count_mantissa_bits(std::span<const std::vector<std::uint8_t>> baps) {
    // Codes 0..15 are counted; a larger one fails as invalid.
    BapHistogram histogram{};
    for (const auto& channel : baps) {
        for (std::uint8_t b : channel) {
            if (b > 15) throw std::runtime_error("invalid bap");
            ++histogram[b];
        }
    }
    return mantissa_bits_of_histogram(histogram);
}

std::uint32_t mantissa_bits_of_histogram(const BapHistogram& histogram) {
    std::uint32_t bits = 0;
    for (unsigned b = 3; b < 16; ++b) {
        if (b != 4) bits += histogram[b] * mantissa_bits_for_bap(static_cast<std::uint8_t>(b));
    }
    return bits + grouped_mantissa_bits(histogram[1], histogram[2], histogram[4]);
}

std::uint32_t grouped_mantissa_bits(std::uint32_t bap1, std::uint32_t bap2, std::uint32_t bap4) {
    return (bap1 + 2) / 3 * 5 + (bap2 + 2) / 3 * 7 + (bap4 + 1) / 2 * 7;
}

std::uint32_t quantize_value(double m, std::uint8_t bap) {
    if (bap == 0) return 0;
    if (bap > 15) throw std::runtime_error("invalid bap");
    if (std::isnan(m)) m = 0.0;
    if (m < -1.0) m = -1.0;
    if (m > k_below_one) m = k_below_one;
    if (bap <= 5) {
        const int levels = k_levels[bap];
        const double code = round_half_away((m + k_symmetric[bap].offset) / k_symmetric[bap].step);
        const int c = static_cast<int>(code);
        return static_cast<std::uint32_t>(c < 0 ? 0 : (c > levels - 1 ? levels - 1 : c));
    }
    const std::uint32_t b = mantissa_bits_for_bap(bap);
    const double half_range = k_powers_of_two[b - 1];
    double q = round_half_away(m * half_range);
    if (q < -half_range) q = -half_range;
    if (q > half_range - 1.0) q = half_range - 1.0;
    const std::int64_t value = static_cast<std::int64_t>(q);
    return static_cast<std::uint32_t>(value) & ((1u << b) - 1u);
}

double dequantize_code(std::uint32_t code, std::uint8_t bap) {
    if (bap == 0) return 0.0;
    if (bap > 15) throw std::runtime_error("invalid bap");
    if (bap <= 5) return (2.0 * code - (k_levels[bap] - 1)) / k_levels[bap];
    const std::uint32_t b = mantissa_bits_for_bap(bap);
    const std::int64_t value = static_cast<std::int64_t>(code & ((1u << b) - 1u)) -
                               ((code >> (b - 1)) & 1u ? (std::int64_t{1} << b) : 0);
    return static_cast<double>(value) / k_powers_of_two[b - 1];
}

double normalised_mantissa(double coefficient, std::uint8_t exponent) {
    return exponent <= 24 ? coefficient * k_powers_of_two[exponent] : std::ldexp(coefficient, exponent);
}

double reconstructed_coefficient(double coefficient, std::uint8_t exponent, std::uint8_t bap) {
    if (bap == 0) return 0.0;
    const double level = dequantize_code(quantize_value(normalised_mantissa(coefficient, exponent), bap), bap);
    return exponent <= 24 ? level / k_powers_of_two[exponent] : std::ldexp(level, -exponent);
}

void quantize_mantissas(BitWriter& writer, std::span<const ChannelMantissas> records) {
    // Codes in coefficient order. bap 1 and 2 are grouped by three, bap 4 by
    // two: the group's code goes where its first member stands, the other
    // members write nothing, and an incomplete last group is filled with the
    // zero level.
    struct Entry {
        std::uint32_t code;
        std::uint32_t width;
    };
    struct Grouping {
        unsigned size;
        std::uint32_t zero_code;
        std::uint32_t radix;
        std::uint32_t width;
    };
    static constexpr Grouping k_groupings[3] = {{3, 1, 3, 5}, {3, 2, 5, 7}, {2, 5, 11, 7}};
    struct OpenGroup {
        std::size_t leader = 0;
        unsigned members = 0;
        std::uint32_t code = 0;
    };
    std::size_t total = 0;
    for (const auto& r : records) {
        if (r.coefficients.size() != r.exponents.size() || r.coefficients.size() != r.bap.size()) {
            throw std::runtime_error("mantissa channel vector size mismatch");
        }
        total += r.bap.size();
    }
    std::vector<Entry> list;
    list.reserve(total);
    std::array<OpenGroup, 3> open{};
    for (const auto& r : records) {
        for (std::size_t k = 0; k < r.bap.size(); ++k) {
            const std::uint8_t bap = r.bap[k];
            if (bap == 0) continue;
            const std::uint32_t code = quantize_value(normalised_mantissa(r.coefficients[k], r.exponents[k]), bap);
            const int g = bap == 1 ? 0 : (bap == 2 ? 1 : (bap == 4 ? 2 : -1));
            if (g < 0) {
                list.push_back({code, mantissa_bits_for_bap(bap)});
                continue;
            }
            const Grouping& grouping = k_groupings[g];
            OpenGroup& group = open[g];
            if (group.members == 0) {
                group.leader = list.size();
                list.push_back({0, grouping.width});
            }
            group.code = group.code * grouping.radix + code;
            if (++group.members == grouping.size) {
                list[group.leader].code = group.code;
                group = OpenGroup{};
            }
        }
    }
    for (int g = 0; g < 3; ++g) {
        OpenGroup& group = open[g];
        if (group.members == 0) continue;
        for (; group.members < k_groupings[g].size; ++group.members) {
            group.code = group.code * k_groupings[g].radix + k_groupings[g].zero_code;
        }
        list[group.leader].code = group.code;
    }
    for (const Entry& e : list) writer.write(e.code, e.width);
}

}  // namespace tq::ac3
