#include "ac3/planning/coefficient_energies.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tq::ac3 {
namespace {

// Four doubles in GCC's generic vectors: each lane gets the scalar
// operations exactly (no contraction).
using Row4 = double __attribute__((vector_size(32)));
using Mask4 = long long __attribute__((vector_size(32)));

double energy(double x) {
    const double e = x * x;
    return std::isfinite(e) ? e : 0.0;
}

void add_plain(const double* x, double* energies, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) energies[k] += energy(x[k]);
}

// A square is finite exactly where it is at most the largest double (never
// negative; NaN compares false).
[[gnu::target("avx2")]] void add_avx2(const double* x, double* energies, std::size_t count) {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        Row4 v, s;
        std::memcpy(&v, x + k, sizeof v);
        std::memcpy(&s, energies + k, sizeof s);
        const Row4 e = v * v;
        const Mask4 finite = e <= std::numeric_limits<double>::max();
        s += finite ? e : Row4{0.0, 0.0, 0.0, 0.0};
        std::memcpy(energies + k, &s, sizeof s);
    }
    for (; k < count; ++k) energies[k] += energy(x[k]);
}

}  // namespace

void add_energies(const double* x, double* energies, std::size_t count, DctKernel kernel) {
    if (kernel == DctKernel::avx2) {
        add_avx2(x, energies, count);
    } else {
        add_plain(x, energies, count);
    }
}

}  // namespace tq::ac3
