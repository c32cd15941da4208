#include "ac3/analysis/exponent_set.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include <immintrin.h>

#include "ac3/analysis/mdct.h"

namespace tq::ac3 {
namespace {

// Lowers values until neighbours differ by at most 2: one forward pass, then
// one backward pass. `even_reference` keeps v[0] even (the coupling channel's
// reference is sent halved). One round is enough: the backward pass only
// lowers v[k-1] to at most v[k] + 2, which keeps v[k] <= v[k-1] + 2 from the
// forward pass, and each of its steps leaves the pairs above it alone, so a
// second round would change nothing.
// Every value from v[1] on is already at most 24 (the callers cap them), so
// the forward pass v[k] = min(v[k], v[k-1] + 2) is a running minimum of
// v[k] - 2k, and the backward pass one of v[k] + 2k from the top down: one
// compare per value.
void slew_limit_plain(int* x, std::size_t size, bool even_reference) {
    if (size < 2) return;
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

// The same running minima eight values at a time: within each half of a
// register by shifts of one and two places, then the lower half's end (for
// the backward pass the upper half's start) carried over, then the run so
// far. Minima of the same integers: the same values.
[[gnu::target("avx2")]] void slew_limit_avx2(int* x, std::size_t size, bool even_reference) {
    if (size < 2) return;
    const int n = static_cast<int>(size);
    const __m256i none = _mm256_set1_epi32(std::numeric_limits<int>::max());
    const __m256i steps = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    // Forward: x[k] = min over j <= k of (x[j] - 2j), plus 2k (k = 0 keeps x[0]).
    __m256i run = none;
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i ramp = _mm256_add_epi32(steps, _mm256_set1_epi32(2 * k));
        __m256i v = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k)), ramp);
        v = _mm256_min_epi32(v, _mm256_alignr_epi8(v, none, 12));
        v = _mm256_min_epi32(v, _mm256_alignr_epi8(v, none, 8));
        const __m256i low_end = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(3)), none, 0x0F);
        v = _mm256_min_epi32(_mm256_min_epi32(v, low_end), run);
        run = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + k), _mm256_add_epi32(v, ramp));
    }
    int last = k == 0 ? x[0] : _mm256_extract_epi32(run, 0);
    for (; k < n; ++k) {
        last = std::min(last, x[k] - 2 * k);
        x[k] = last + 2 * k;
    }
    // Backward: x[k] = min over j >= k of (x[j] + 2j), less 2k, for k >= 1;
    // from the top one at a time until a multiple of eight values is left
    // below, then eight at a time down to 1.
    int top = n - 1;
    last = x[top] + 2 * top;
    while ((top - 1) % 8 != 0) {
        --top;
        last = std::min(last, x[top] + 2 * top);
        x[top] = last - 2 * top;
    }
    run = _mm256_set1_epi32(last);
    for (int start = top - 8; start >= 1; start -= 8) {
        const __m256i ramp = _mm256_add_epi32(steps, _mm256_set1_epi32(2 * start));
        __m256i v = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + start)), ramp);
        v = _mm256_min_epi32(v, _mm256_alignr_epi8(none, v, 4));
        v = _mm256_min_epi32(v, _mm256_alignr_epi8(none, v, 8));
        const __m256i high_start = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(4)), none, 0xF0);
        v = _mm256_min_epi32(_mm256_min_epi32(v, high_start), run);
        run = _mm256_permutevar8x32_epi32(v, _mm256_setzero_si256());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + start), _mm256_sub_epi32(v, ramp));
    }
    int limit = std::min(x[1] + 2, 24);
    if (even_reference) limit &= ~1;
    x[0] = std::min(x[0], limit);
}

void slew_limit(int* x, std::size_t size, bool even_reference) {
    static const DctKernel kernel = selected_kernel();
    if (kernel == DctKernel::avx2) {
        slew_limit_avx2(x, size, even_reference);
    } else {
        slew_limit_plain(x, size, even_reference);
    }
}

void group_codes(const int* v, std::size_t groups, const char* slew_message, std::vector<std::uint8_t>& codes) {
    codes.resize(groups);
    for (std::size_t t = 0; t < groups; ++t) {
        int code = 0;
        for (int i = 0; i < 3; ++i) {
            const int d = v[3 * t + i + 1] - v[3 * t + i];
            if (d < -2 || d > 2) throw std::runtime_error(slew_message);
            code = code * 5 + (d + 2);
        }
        codes[t] = static_cast<std::uint8_t>(code);
    }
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

// Each value j in 0..covered-1 (coefficients 1 + G j .. 1 + G j + G - 1,
// those below n) as the smallest raw exponent it covers, at most 24, in
// v[j + 1]; the values whose G coefficients all lie below n a fixed G at a
// time.
template <std::uint32_t G>
void covered_minima(const std::uint8_t* raw, std::uint32_t covered, std::uint32_t n, int* v) {
    const std::uint32_t whole = std::min(covered, (n - 1) / G);
    for (std::uint32_t j = 0; j < whole; ++j) {
        const std::uint8_t* r = raw + 1 + G * j;
        int smallest = r[0];
        for (std::uint32_t i = 1; i < G; ++i) smallest = std::min<int>(smallest, r[i]);
        v[j + 1] = std::min(smallest, 24);
    }
    for (std::uint32_t j = whole; j < covered; ++j) {
        const std::uint32_t first = 1 + j * G;
        const std::uint32_t last = std::min(first + G, n);
        int smallest = 24;
        for (std::uint32_t i = first; i < last; ++i) smallest = std::min(smallest, std::min<int>(raw[i], 24));
        v[j + 1] = smallest;
    }
}

// The sent values v[0..values], slew-limited. Values whose first coefficient
// lies below n take the smallest raw exponent they cover; any later ones
// repeat the last value.
void limited_values(const std::uint8_t* raw, const Layout& l, std::uint32_t n, int* v) {
    v[0] = std::min<int>(raw[0], 15);
    if (l.g == 1) {
        covered_minima<1>(raw, l.covered, n, v);
    } else if (l.g == 2) {
        covered_minima<2>(raw, l.covered, n, v);
    } else {
        covered_minima<4>(raw, l.covered, n, v);
    }
    for (std::uint32_t j = l.covered; j < l.values; ++j) v[j + 1] = v[j];
    slew_limit(v, l.values + 1, false);
}

// Each value's G coefficients (those below n) set to it.
template <std::uint32_t G>
void spread_values(const int* v, std::uint32_t covered, std::uint32_t n, std::uint8_t* exponents) {
    const std::uint32_t whole = std::min(covered, (n - 1) / G);
    for (std::uint32_t j = 0; j < whole; ++j) {
        for (std::uint32_t i = 0; i < G; ++i) exponents[1 + G * j + i] = static_cast<std::uint8_t>(v[j + 1]);
    }
    for (std::uint32_t j = whole; j < covered; ++j) {
        const std::uint32_t first = 1 + j * G;
        const std::uint32_t last = std::min(first + G, n);
        for (std::uint32_t i = first; i < last; ++i) exponents[i] = static_cast<std::uint8_t>(v[j + 1]);
    }
}

// The exponent each coefficient 0..n-1 decodes to from the sent values.
void expand_values(const int* v, const Layout& l, std::uint32_t n, std::uint8_t* exponents) {
    exponents[0] = static_cast<std::uint8_t>(v[0]);
    if (l.g == 1) {
        spread_values<1>(v, l.covered, n, exponents);
    } else if (l.g == 2) {
        spread_values<2>(v, l.covered, n, exponents);
    } else {
        spread_values<4>(v, l.covered, n, exponents);
    }
}

// Room for the sent values of up to 256 coefficients on the stack; a longer
// range (never coded) takes the heap.
class Values {
public:
    explicit Values(std::size_t size) {
        if (size > stack_.size()) heap_.resize(size);
        data_ = size > stack_.size() ? heap_.data() : stack_.data();
    }
    int* data() { return data_; }

private:
    std::array<int, 257> stack_;
    std::vector<int> heap_;
    int* data_;
};

}  // namespace

void slew_limit_values(std::span<int> values, bool even_reference, DctKernel kernel) {
    if (kernel == DctKernel::avx2) {
        slew_limit_avx2(values.data(), values.size(), even_reference);
    } else {
        slew_limit_plain(values.data(), values.size(), even_reference);
    }
}

std::uint32_t exponent_group_count(std::uint8_t strategy, std::uint32_t n) {
    return strategy == k_exp_d15 ? (n - 1) / 3 : (strategy == k_exp_d25 ? (n + 2) / 6 : (n + 8) / 12);
}

void prepare_exponent_set(std::span<const std::uint8_t> raw, std::uint8_t strategy, std::uint32_t n, ExponentSet& set) {
    const Layout layout = layout_of(raw.size(), strategy, n);
    Values values(layout.values + 1);
    int* v = values.data();
    limited_values(raw.data(), layout, n, v);
    set.strategy = strategy;
    set.exponents.resize(n);
    expand_values(v, layout, n, set.exponents.data());
    set.first_exponent = static_cast<std::uint8_t>(v[0]);
    group_codes(v, layout.groups, "internal exponent slew error", set.groups);
}

ExponentSet prepare_exponent_set(std::span<const std::uint8_t> raw, std::uint8_t strategy, std::uint32_t n) {
    ExponentSet set;
    prepare_exponent_set(raw, strategy, n, set);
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

ExponentSet prepare_coupling_exponent_set(std::span<const std::uint8_t> m, std::uint32_t begin,
                                          std::uint32_t end) {
    if (!(begin < end) || end > m.size() || (end - begin) % 3 != 0) {
        throw std::runtime_error("invalid coupling exponent range");
    }
    const std::uint32_t n = end - begin;
    Values values(n + 1);
    int* v = values.data();
    for (std::uint32_t i = 0; i < n; ++i) v[i + 1] = std::min<int>(m[begin + i], 24);
    v[0] = v[1] & ~1;
    slew_limit(v, n + 1, true);
    ExponentSet set;
    set.strategy = k_exp_d15;
    set.exponents.assign(end, 24);
    for (std::uint32_t i = 0; i < n; ++i) set.exponents[begin + i] = static_cast<std::uint8_t>(v[i + 1]);
    set.first_exponent = static_cast<std::uint8_t>(v[0] / 2);
    group_codes(v, n / 3, "coupling exponent slew error", set.groups);
    return set;
}

}  // namespace tq::ac3
