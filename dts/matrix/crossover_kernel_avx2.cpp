/*
 * Runs the ten crossover filters with AVX2. It loads the saved section memories into registers,
 * passes every sample of the five mains through both LR4 sections, writes each high part back in
 * place and each low-part sum out, then stores the memories back. L and R share one register, C
 * and Ls another, and Rs sits alone in a two-lane register; in each pair the even lane is the
 * low-pass and the odd lane the high-pass. The lane arithmetic follows the scalar biquad step, so
 * the results match the SSE2 kernel.
 */
#include "dts/matrix/crossover_kernels.h"

#include <immintrin.h>

namespace tq {
namespace {

// Four lanes: the low- and high-pass of one channel, then those of the next.
// Lane for lane the operations of run_biquad, in the same order, with no
// fused multiply-add.
struct QuadCoefficients {
    __m256d b0, b1, b2, a1, a2;
};

struct QuadState {
    __m256d z1, z2;
};

__attribute__((target("avx2"), always_inline)) inline __m256d flush_tiny_quad(__m256d v) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
    // Clearing the sign bit gives |v|; the ordered compare is false for not-a-number, so those
    // lanes keep their value, and lanes below kTinyState are masked to +0.
    const __m256d tiny = _mm256_cmp_pd(magnitude, _mm256_set1_pd(dsp::kTinyState), _CMP_LT_OQ);
    return _mm256_andnot_pd(tiny, v);
}

__attribute__((target("avx2"), always_inline)) inline __m256d run_quad(const QuadCoefficients& k, QuadState& s,
                                                                       __m256d x) {
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(k.b0, x), s.z1);
    // Same grouping as run_biquad, (b1 x - a1 y) + z2; z1 must take the old z2 before z2 is
    // overwritten on the next line.
    s.z1 = flush_tiny_quad(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(k.b1, x), _mm256_mul_pd(k.a1, y)), s.z2));
    s.z2 = flush_tiny_quad(_mm256_sub_pd(_mm256_mul_pd(k.b2, x), _mm256_mul_pd(k.a2, y)));
    return y;
}

// The same for the fifth channel alone, in the low half of a register.
__attribute__((target("avx2"), always_inline)) inline __m128d flush_tiny_half(__m128d v) {
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
    const __m128d tiny = _mm_cmp_pd(magnitude, _mm_set1_pd(dsp::kTinyState), _CMP_LT_OQ);
    return _mm_andnot_pd(tiny, v);
}

struct HalfState {
    __m128d z1, z2;
};

__attribute__((target("avx2"), always_inline)) inline __m128d run_half(const QuadCoefficients& k, HalfState& s,
                                                                       __m128d x) {
    // The low 128 bits of each coefficient vector hold the low-pass and high-pass values, so lane
    // 0 is Rs's low-pass and lane 1 its high-pass.
    const __m128d y = _mm_add_pd(_mm_mul_pd(_mm256_castpd256_pd128(k.b0), x), s.z1);
    s.z1 = flush_tiny_half(_mm_add_pd(
        _mm_sub_pd(_mm_mul_pd(_mm256_castpd256_pd128(k.b1), x), _mm_mul_pd(_mm256_castpd256_pd128(k.a1), y)), s.z2));
    s.z2 = flush_tiny_half(
        _mm_sub_pd(_mm_mul_pd(_mm256_castpd256_pd128(k.b2), x), _mm_mul_pd(_mm256_castpd256_pd128(k.a2), y)));
    return y;
}

}  // namespace

__attribute__((target("avx2"))) void crossover_kernel_avx2(const dsp::Biquad& low, const dsp::Biquad& high,
                                                           CrossoverStates& states, float* const* mains,
                                                           std::size_t count, double* low_sum) {
    const QuadCoefficients k{_mm256_setr_pd(low.b0, high.b0, low.b0, high.b0),
                             _mm256_setr_pd(low.b1, high.b1, low.b1, high.b1),
                             _mm256_setr_pd(low.b2, high.b2, low.b2, high.b2),
                             _mm256_setr_pd(low.a1, high.a1, low.a1, high.a1),
                             _mm256_setr_pd(low.a2, high.a2, low.a2, high.a2)};
    // [section]: L and R, C and Ls (four lanes each), Rs (two lanes).
    QuadState front[2], middle[2];
    HalfState last[2];
    for (int j = 0; j < 2; ++j) {
        // states.z1[j][ch][f] varies f fastest, so the four doubles from channel 0 are L low, L
        // high, R low, R high, matching the lanes of k.
        front[j] = {_mm256_loadu_pd(&states.z1[j][0][0]), _mm256_loadu_pd(&states.z2[j][0][0])};
        middle[j] = {_mm256_loadu_pd(&states.z1[j][2][0]), _mm256_loadu_pd(&states.z2[j][2][0])};
        last[j] = {_mm_loadu_pd(&states.z1[j][4][0]), _mm_loadu_pd(&states.z2[j][4][0])};
    }
    float* const l = mains[0];
    float* const r = mains[1];
    float* const c = mains[2];
    float* const ls = mains[3];
    float* const rs = mains[4];
    for (std::size_t i = 0; i < count; ++i) {
        const double xl = static_cast<double>(l[i]);
        const double xr = static_cast<double>(r[i]);
        const double xc = static_cast<double>(c[i]);
        const double xls = static_cast<double>(ls[i]);
        const double xrs = static_cast<double>(rs[i]);
        const __m256d ya = run_quad(k, front[1], run_quad(k, front[0], _mm256_setr_pd(xl, xl, xr, xr)));
        const __m256d yb = run_quad(k, middle[1], run_quad(k, middle[0], _mm256_setr_pd(xc, xc, xls, xls)));
        const __m128d yc = run_half(k, last[1], run_half(k, last[0], _mm_set1_pd(xrs)));
        // The aligned stores below need this 32-byte alignment.
        alignas(32) double a[4], b[4], e[2];
        _mm256_store_pd(a, ya);
        _mm256_store_pd(b, yb);
        _mm_store_pd(e, yc);
        // Odd lanes are the high parts, which replace the inputs.
        l[i] = static_cast<float>(a[1]);
        r[i] = static_cast<float>(a[3]);
        c[i] = static_cast<float>(b[1]);
        ls[i] = static_cast<float>(b[3]);
        rs[i] = static_cast<float>(e[1]);
        double sum = 0.0;
        sum = sum + a[0];  // L, R, C, Ls, Rs in that order
        sum = sum + a[2];
        sum = sum + b[0];
        sum = sum + b[2];
        sum = sum + e[0];
        low_sum[i] = sum;
    }
    // Storing the memories back lets a later call continue the signal as if it were one block.
    for (int j = 0; j < 2; ++j) {
        _mm256_storeu_pd(&states.z1[j][0][0], front[j].z1);
        _mm256_storeu_pd(&states.z2[j][0][0], front[j].z2);
        _mm256_storeu_pd(&states.z1[j][2][0], middle[j].z1);
        _mm256_storeu_pd(&states.z2[j][2][0], middle[j].z2);
        _mm_storeu_pd(&states.z1[j][4][0], last[j].z1);
        _mm_storeu_pd(&states.z2[j][4][0], last[j].z2);
    }
}

}  // namespace tq
