#include "ac3/alloc/mantissa_quantizer.h"

#include <array>
#include <cmath>
#include <stdexcept>

#include "ac3/bitstream/bit_writer.h"

namespace tq::ac3 {
namespace {

// Levels of the symmetric quantisers of bap 1..5.
constexpr int k_levels[6] = {0, 3, 5, 7, 11, 15};

// The largest double below 1.0.
constexpr double k_below_one = 1.0 - 0x1p-53;

// 2^e for the exponents 0..24 (scaling by them is exact, as ldexp is).
constexpr std::array<double, 25> k_powers_of_two = [] {
    std::array<double, 25> p{};
    double v = 1.0;
    for (auto& x : p) {
        x = v;
        v *= 2.0;
    }
    return p;
}();

}  // namespace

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
        const double code = std::round((m + double(levels - 1) / levels) / (2.0 / levels));
        const int c = static_cast<int>(code);
        return static_cast<std::uint32_t>(c < 0 ? 0 : (c > levels - 1 ? levels - 1 : c));
    }
    const std::uint32_t b = mantissa_bits_for_bap(bap);
    const double half_range = k_powers_of_two[b - 1];
    double q = std::round(m * half_range);
    if (q < -half_range) q = -half_range;
    if (q > half_range - 1.0) q = half_range - 1.0;
    const std::int64_t value = static_cast<std::int64_t>(q);
    return static_cast<std::uint32_t>(value) & ((1u << b) - 1u);
}

void quantize_mantissas(BitWriter& writer, std::span<const ChannelMantissas> records) {
    struct Entry {
        std::uint8_t bap;
        std::uint32_t code;
        bool writes;  // false for the non-leading members of a group
    };
    std::vector<Entry> list;
    std::size_t total = 0;
    for (const auto& r : records) {
        if (r.coefficients.size() != r.exponents.size() || r.coefficients.size() != r.bap.size()) {
            throw std::runtime_error("mantissa channel vector size mismatch");
        }
        total += r.bap.size();
    }
    list.reserve(total);
    for (const auto& r : records) {
        for (std::size_t k = 0; k < r.bap.size(); ++k) {
            const double m = r.exponents[k] <= 24 ? r.coefficients[k] * k_powers_of_two[r.exponents[k]]
                                                  : std::ldexp(r.coefficients[k], r.exponents[k]);
            list.push_back({r.bap[k], quantize_value(m, r.bap[k]), true});
        }
    }
    // Group bap 1 and 2 by three, bap 4 by two; the leading member carries the
    // group code, an incomplete last group is filled with the zero level.
    struct Grouping {
        std::uint8_t bap;
        unsigned size;
        std::uint32_t zero_code;
        std::uint32_t radix;
    };
    static constexpr Grouping k_groupings[3] = {{1, 3, 1, 3}, {2, 3, 2, 5}, {4, 2, 5, 11}};
    for (const Grouping& g : k_groupings) {
        std::size_t leader = 0;
        unsigned members = 0;
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].bap != g.bap) continue;
            if (members == 0) leader = i;
            code = code * g.radix + list[i].code;
            list[i].writes = false;
            if (++members == g.size) {
                list[leader].code = code;
                list[leader].writes = true;
                members = 0;
                code = 0;
            }
        }
        if (members != 0) {
            for (; members < g.size; ++members) code = code * g.radix + g.zero_code;
            list[leader].code = code;
            list[leader].writes = true;
        }
    }
    for (const Entry& e : list) {
        if (e.bap == 0 || !e.writes) continue;
        std::uint32_t width = 0;
        if (e.bap == 1) {
            width = 5;
        } else if (e.bap == 2 || e.bap == 4) {
            width = 7;
        } else {
            width = mantissa_bits_for_bap(e.bap);
        }
        if (width == 0) throw std::runtime_error("unexpected zero mantissa width");
        writer.write(e.code, width);
    }
}

}  // namespace tq::ac3
