// A/52 exponent sets as sent: an absolute first exponent followed by 7-bit
// groups of three differences (-2..2), each difference covering one (D15),
// two (D25) or four (D45) coefficients.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ac3/analysis/mdct.h"

namespace tq::ac3 {

enum ExponentStrategy : std::uint8_t { k_exp_reuse = 0, k_exp_d15 = 1, k_exp_d25 = 2, k_exp_d45 = 3 };

struct ExponentSet {
    std::uint8_t strategy = k_exp_d15;
    // The exponent each coefficient decodes to, indexed from coefficient 0.
    std::vector<std::uint8_t> exponents;
    // Absolute exponent sent (for the coupling channel: half its reference).
    std::uint8_t first_exponent = 0;
    // Grouped differential codes, 25 d0 + 5 d1 + d2 with d + 2 in 0..4.
    std::vector<std::uint8_t> groups;
};

// Set for coefficients 0..count-1 of raw exponents (0..24), slew-limited so
// that neighbouring sent values differ by at most 2; values only go down.
ExponentSet prepare_exponent_set(std::span<const std::uint8_t> raw, std::uint8_t strategy, std::uint32_t count);
// The same, written into `set` (its storage reused).
void prepare_exponent_set(std::span<const std::uint8_t> raw, std::uint8_t strategy, std::uint32_t count,
                          ExponentSet& set);

// The exponents 0..count-1 that prepare_exponent_set's set decodes to,
// written to `exponents` without building the set (count at most 256).
void decode_exponent_set(std::span<const std::uint8_t> raw, std::uint8_t strategy, std::uint32_t count,
                         std::span<std::uint8_t> exponents);

// The slew limit every set goes through: lowers values (values[0] the
// reference, every later one at most 24) until neighbours differ by at most
// 2, the reference at most 24 and, with `even_reference`, even. The kernel
// (the transforms' DctKernel) only says how; both give the same values, and
// the sets take the one the processor chose for the transforms.
void slew_limit_values(std::span<int> values, bool even_reference, DctKernel kernel);

// The number of 7-bit groups a set of `count` coefficients sends.
std::uint32_t exponent_group_count(std::uint8_t strategy, std::uint32_t count);

// Coupling-channel set (D15) for coefficients begin..end-1 of m; (end - begin)
// a multiple of 3. The reference sent before the first coefficient is even.
ExponentSet prepare_coupling_exponent_set(std::span<const std::uint8_t> m, std::uint32_t begin,
                                          std::uint32_t end);

}  // namespace tq::ac3
