#include "ac3/analysis/exponent_set.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tq::ac3 {
namespace {

// Lowers values until neighbours differ by at most 2: one forward pass, then
// one backward pass. `even_reference` keeps v[0] even (the coupling channel's
// reference is sent halved). One round is enough: the backward pass only
// lowers v[k-1] to at most v[k] + 2, which keeps v[k] <= v[k-1] + 2 from the
// forward pass, and each of its steps leaves the pairs above it alone, so a
// second round would change nothing.
// With every value from v[1] on capped at 24, the forward pass
// v[k] = min(v[k], v[k-1] + 2) is a running minimum of v[k] - 2k, and the
// backward pass one of v[k] + 2k from the top down: one compare per value.
void slew_limit(int* x, std::size_t size, bool even_reference) {
    if (size < 2) return;
    for (std::size_t k = 1; k < size; ++k) x[k] = std::min(x[k], 24);
    const int n = static_cast<int>(size);
    int run = x[0];  // v[0] - 2 * 0
    for (int k = 1; k < n; ++k) {
        run = std::min(run, x[k] - 2 * k);
        x[k] = run + 2 * k;
    }
    run = x[n - 1] + 2 * (n - 1);
    for (int k = n - 2; k >= 1; --k) {
        run = std::min(run, x[k] + 2 * k);
        x[k] = run - 2 * k;
    }
    int limit = std::min(x[1] + 2, 24);
    if (even_reference) limit &= ~1;
    x[0] = std::min(x[0], limit);
}

std::vector<std::uint8_t> group_codes(const std::vector<int>& v, std::size_t groups, const char* slew_message) {
    std::vector<std::uint8_t> codes(groups);
    for (std::size_t t = 0; t < groups; ++t) {
        int code = 0;
        for (int i = 0; i < 3; ++i) {
            const int d = v[3 * t + i + 1] - v[3 * t + i];
            if (d < -2 || d > 2) throw std::runtime_error(slew_message);
            code = code * 5 + (d + 2);
        }
        codes[t] = static_cast<std::uint8_t>(code);
    }
    return codes;
}

// How a strategy lays out coefficients 0..n-1: each sent value after the
// first covers `g` coefficients; `covered` values start below n.
struct Layout {
    std::uint32_t g;
    std::uint32_t groups;
    std::uint32_t values;
    std::uint32_t covered;
};

Layout layout_of(std::size_t raw_size, std::uint8_t strategy, std::uint32_t n) {
    if (strategy == k_exp_reuse) throw std::runtime_error("cannot prepare a reuse exponent set");
    if (n == 0 || n > raw_size) throw std::runtime_error("invalid exponent coefficient count");
    if (strategy > 3) throw std::runtime_error("reuse is not a transmitted exponent set");
    const std::uint32_t g = strategy == k_exp_d15 ? 1 : (strategy == k_exp_d25 ? 2 : 4);
    const std::uint32_t groups = exponent_group_count(strategy, n);
    const std::uint32_t values = 3 * groups;
    return {g, groups, values, std::min(values, (n - 1 + g - 1) / g)};
}

// The sent values v[0..values], slew-limited. Values whose first coefficient
// lies below n take the smallest raw exponent they cover; any later ones
// repeat the last value.
void limited_values(const std::uint8_t* raw, const Layout& l, std::uint32_t n, int* v) {
    v[0] = std::min<int>(raw[0], 15);
    if (l.g == 1) {
        for (std::uint32_t j = 0; j < l.covered; ++j) v[j + 1] = std::min<int>(raw[j + 1], 24);
    } else {
        for (std::uint32_t j = 0; j < l.covered; ++j) {
            const std::uint32_t first = 1 + j * l.g;
            const std::uint32_t last = std::min(first + l.g, n);
            int smallest = 24;
            for (std::uint32_t i = first; i < last; ++i) smallest = std::min(smallest, std::min<int>(raw[i], 24));
            v[j + 1] = smallest;
        }
    }
    for (std::uint32_t j = l.covered; j < l.values; ++j) v[j + 1] = v[j];
    slew_limit(v, l.values + 1, false);
}

// The exponent each coefficient 0..n-1 decodes to from the sent values.
void expand_values(const int* v, const Layout& l, std::uint32_t n, std::uint8_t* exponents) {
    exponents[0] = static_cast<std::uint8_t>(v[0]);
    if (l.g == 1) {
        for (std::uint32_t j = 0; j < l.covered; ++j) exponents[j + 1] = static_cast<std::uint8_t>(v[j + 1]);
    } else {
        for (std::uint32_t j = 0; j < l.covered; ++j) {
            const std::uint32_t first = 1 + j * l.g;
            const std::uint32_t last = std::min(first + l.g, n);
            for (std::uint32_t i = first; i < last; ++i) exponents[i] = static_cast<std::uint8_t>(v[j + 1]);
        }
    }
}

}  // namespace

std::uint32_t exponent_group_count(std::uint8_t strategy, std::uint32_t n) {
    return strategy == k_exp_d15 ? (n - 1) / 3 : (strategy == k_exp_d25 ? (n + 2) / 6 : (n + 8) / 12);
}

ExponentSet prepare_exponent_set(const std::vector<std::uint8_t>& raw, std::uint8_t strategy, std::uint32_t n) {
    const Layout layout = layout_of(raw.size(), strategy, n);
    std::vector<int> v(layout.values + 1);
    limited_values(raw.data(), layout, n, v.data());
    ExponentSet set;
    set.strategy = strategy;
    set.exponents.assign(n, 0);
    expand_values(v.data(), layout, n, set.exponents.data());
    set.first_exponent = static_cast<std::uint8_t>(v[0]);
    set.groups = group_codes(v, layout.groups, "internal exponent slew error");
    return set;
}

void decode_exponent_set(std::span<const std::uint8_t> raw, std::uint8_t strategy, std::uint32_t n,
                         std::span<std::uint8_t> exponents) {
    const Layout layout = layout_of(raw.size(), strategy, n);
    if (n > 256 || exponents.size() < n) throw std::runtime_error("invalid exponent coefficient count");
    std::array<int, 256> v;
    limited_values(raw.data(), layout, n, v.data());
    expand_values(v.data(), layout, n, exponents.data());
}

ExponentSet prepare_coupling_exponent_set(const std::vector<std::uint8_t>& m, std::uint32_t begin,
                                          std::uint32_t end) {
    if (!(begin < end) || end > m.size() || (end - begin) % 3 != 0) {
        throw std::runtime_error("invalid coupling exponent range");
    }
    const std::uint32_t n = end - begin;
    std::vector<int> v(n + 1);
    for (std::uint32_t i = 0; i < n; ++i) v[i + 1] = std::min<int>(m[begin + i], 24);
    v[0] = v[1] & ~1;
    slew_limit(v.data(), v.size(), true);
    ExponentSet set;
    set.strategy = k_exp_d15;
    set.exponents.assign(end, 24);
    for (std::uint32_t i = 0; i < n; ++i) set.exponents[begin + i] = static_cast<std::uint8_t>(v[i + 1]);
    set.first_exponent = static_cast<std::uint8_t>(v[0] / 2);
    set.groups = group_codes(v, n / 3, "coupling exponent slew error");
    return set;
}

}  // namespace tq::ac3
