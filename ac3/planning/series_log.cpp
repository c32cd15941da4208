#include "ac3/planning/series_log.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tq::ac3 {
namespace {

constexpr double k_log_2 = 0.6931471805599453;
constexpr double k_sqrt_2 = 1.4142135623730951;

// Four doubles, or four 64-bit integers, in GCC's generic vectors: each lane
// gets the scalar operations exactly (no contraction).
using Row4 = double __attribute__((vector_size(32)));
using Bits4 = std::uint64_t __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));

// Four logarithms at once, each lane series_log's arithmetic: the exponent
// field read as an integer below 2^11 is made a double exactly (set into the
// mantissa of 2^52, then 2^52 taken away), so k, and k + 1 where m is
// halved, are the same doubles the scalar's int k converts to.
[[gnu::target("avx2")]] [[gnu::always_inline]] inline Row4 series_log4(Row4 x) {
    const Bits4 bits = reinterpret_cast<Bits4>(x);
    const Row4 field = reinterpret_cast<Row4>((bits >> 52) | 0x4330000000000000ull) - 4503599627370496.0;
    Row4 k = field - 1023.0;
    Row4 m = reinterpret_cast<Row4>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    const Mask4 above = m > k_sqrt_2;
    m = above ? m * 0.5 : m;
    k = above ? k + 1.0 : k;
    const Row4 z = (m - 1.0) / (m + 1.0);
    const Row4 z2 = z * z;
    const Row4 series =
        1.0 + z2 * (1.0 / 3 + z2 * (1.0 / 5 + z2 * (1.0 / 7 + z2 * (1.0 / 9 + z2 * (1.0 / 11 + z2 * (1.0 / 13))))));
    return k * k_log_2 + 2.0 * z * series;
}

double sum_plain(const double* x, std::size_t count, double offset) {
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) sum += series_log(x[i] + offset);
    return sum;
}

// Four logarithms a step, added in order; a step with any value outside the
// normal positive range takes the scalar's (NaN) for it.
[[gnu::target("avx2")]] double sum_avx2(const double* x, std::size_t count, double offset) {
    double sum = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Row4 v;
        std::memcpy(&v, x + i, sizeof v);
        v += offset;
        const Mask4 normal = (v >= std::numeric_limits<double>::min()) & (v <= std::numeric_limits<double>::max());
        if ((normal[0] & normal[1] & normal[2] & normal[3]) != 0) {
            const Row4 logs = series_log4(v);
            sum += logs[0];
            sum += logs[1];
            sum += logs[2];
            sum += logs[3];
        } else {
            for (int j = 0; j < 4; ++j) sum += series_log(v[j]);
        }
    }
    for (; i < count; ++i) sum += series_log(x[i] + offset);
    return sum;
}

}  // namespace

double series_log(double x) {
    if (!(x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max())) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    int k = static_cast<int>(bits >> 52) - 1023;
    double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    if (m > k_sqrt_2) {
        m *= 0.5;
        ++k;
    }
    const double z = (m - 1.0) / (m + 1.0);
    const double z2 = z * z;
    const double series =
        1.0 + z2 * (1.0 / 3 + z2 * (1.0 / 5 + z2 * (1.0 / 7 + z2 * (1.0 / 9 + z2 * (1.0 / 11 + z2 * (1.0 / 13))))));
    return k * k_log_2 + 2.0 * z * series;
}

double sum_of_series_logs(const double* x, std::size_t count, double offset, DctKernel kernel) {
    return kernel == DctKernel::avx2 ? sum_avx2(x, count, offset) : sum_plain(x, count, offset);
}

}  // namespace tq::ac3
