#include "ac3/analysis/mdct.h"

#include <complex>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ac3/analysis/four_lanes.h"
#include "ac3/analysis/window_table.h"
#include "numeric/det_math.h"
#include "platform/cpu_features.h"

namespace tq::ac3 {
namespace {

bool dense_requested() {
    const char* value = std::getenv("TQAC3_DENSE_MDCT");
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

// Tables for a DCT-IV of M points evaluated through a 2M-point complex FFT
// whose upper half of input is zero.
struct DctIvTables {
    unsigned m = 0;
    std::vector<std::complex<double>> pre;       // e^(-i pi n / 2M), n < M
    std::vector<std::complex<double>> post;      // e^(-i pi (2k+1) / 4M), k < M
    std::vector<std::complex<double>> twiddle;   // e^(-2 pi i k / 2M), k < M
    std::vector<unsigned> bit_reverse;           // over 2M entries
    // The twiddles of each butterfly stage in the order it uses them: entry
    // half + j is twiddle[j * M / half] for the stage of span `half`.
    std::vector<double> stage_re, stage_im;
};

// i with its lowest `bits` bits in reverse order.
unsigned bit_reversed(unsigned i, unsigned bits) {
    unsigned r = 0;
    for (unsigned b = 0; b < bits; ++b) {
        if (i & (1u << b)) r |= 1u << (bits - 1 - b);
    }
    return r;
}

DctIvTables make_tables(unsigned m, unsigned bits) {
    DctIvTables t;
    t.m = m;
    const unsigned size = 2 * m;
    t.pre.resize(m);
    t.post.resize(m);
    t.twiddle.resize(m);
    for (unsigned n = 0; n < m; ++n) {
        const double a = -dm::kPi * n / (2.0 * m);
        t.pre[n] = {dm::cos(a), dm::sin(a)};
        const double b = -dm::kPi * (2.0 * n + 1.0) / (4.0 * m);
        t.post[n] = {dm::cos(b), dm::sin(b)};
        const double c = -2.0 * dm::kPi * n / size;
        t.twiddle[n] = {dm::cos(c), dm::sin(c)};
    }
    t.bit_reverse.resize(size);
    for (unsigned i = 0; i < size; ++i) t.bit_reverse[i] = bit_reversed(i, bits);
    t.stage_re.assign(size, 0.0);
    t.stage_im.assign(size, 0.0);
    for (unsigned half = 1; half < size; half *= 2) {
        for (unsigned j = 0; j < half; ++j) {
            t.stage_re[half + j] = t.twiddle[j * (m / half)].real();
            t.stage_im[half + j] = t.twiddle[j * (m / half)].imag();
        }
    }
    return t;
}

const DctIvTables& long_tables() {
    static const DctIvTables tables = make_tables(256, 9);
    return tables;
}

const DctIvTables& short_tables() {
    static const DctIvTables tables = make_tables(128, 8);
    return tables;
}

// Rows of two doubles in GCC's generic vectors, as Row4 (four_lanes.h) of
// four: each lane gets the scalar operations exactly.
using Row2 = double __attribute__((vector_size(16)));

// (Rows go in and out by reference: passing AVX vectors by value would
// depend on the build's calling convention.)
template <class Row>
[[gnu::always_inline]] inline void load_row(Row& r, const double* p) {
    std::memcpy(&r, p, sizeof r);
}

template <class Row>
[[gnu::always_inline]] inline void store_row(double* p, const Row& r) {
    std::memcpy(p, &r, sizeof r);
}

// One butterfly in registers: b = (br, bi) times the twiddle (wr, wi), then
// a - b into b and a + b into a.
template <class Row>
[[gnu::always_inline]] inline void butterfly(Row& ar, Row& ai, Row& br, Row& bi, const Row& wr, const Row& wi) {
    const Row pr = br * wr - bi * wi;
    const Row pi = br * wi + bi * wr;
    br = ar - pr;
    bi = ai - pi;
    ar = ar + pr;
    ai = ai + pi;
}

// A row of butterflies in memory: a at (ar, ai), b at (br_, bi_).
template <class Row>
[[gnu::always_inline]] inline void butterfly_row(double* ar, double* ai, double* br_, double* bi_, const double* wr,
                                                 const double* wi) {
    Row xr, xi, cr, ci, yr, yi;
    load_row(xr, br_);
    load_row(xi, bi_);
    load_row(cr, wr);
    load_row(ci, wi);
    load_row(yr, ar);
    load_row(yi, ai);
    butterfly(yr, yi, xr, xi, cr, ci);
    store_row(br_, xr);
    store_row(bi_, xi);
    store_row(ar, yr);
    store_row(ai, yi);
}

// One butterfly stage of span `half` (a multiple of 4) over all `size`
// entries. Each butterfly is independent of the others in its stage, so the
// stage runs block by block with the twiddles in a contiguous row.
[[gnu::always_inline]] inline void butterfly_stage(const double* stage_re, const double* stage_im, double* re,
                                                   double* im, unsigned half, unsigned size) {
    const double* wr = stage_re + half;
    const double* wi = stage_im + half;
    for (unsigned start = 0; start < size; start += 2 * half) {
        double* ar = re + start;
        double* ai = im + start;
        for (unsigned j = 0; j < half; j += 4) butterfly_row<Row4>(ar + j, ai + j, ar + half + j, ai + half + j, wr + j, wi + j);
    }
}

// Two butterfly stages at once, spans `half` and 2 `half` (a multiple of
// 4), each group of four rows kept in registers between the two: the rows
// i, i + half, i + 2 half and i + 3 half of a block of 4 half entries go
// through the first stage's two butterflies (both with the twiddle of
// i's offset j in its span) and then the second stage's two (twiddles j and
// j + half of the doubled span). Every butterfly is the one butterfly_stage
// computes, on the same values, so the bits are the same.
[[gnu::always_inline]] inline void butterfly_stage_pair(const double* stage_re, const double* stage_im, double* re,
                                                        double* im, unsigned half, unsigned size) {
    const double* w1r = stage_re + half;
    const double* w1i = stage_im + half;
    const double* w2r = stage_re + 2 * half;
    const double* w2i = stage_im + 2 * half;
    for (unsigned start = 0; start < size; start += 4 * half) {
        for (unsigned j = 0; j < half; j += 4) {
            double* r = re + start + j;
            double* i = im + start + j;
            Row4 ar, ai, br, bi, cr, ci, dr, di, c1r, c1i, c2r, c2i, c3r, c3i;
            load_row(ar, r);
            load_row(ai, i);
            load_row(br, r + half);
            load_row(bi, i + half);
            load_row(cr, r + 2 * half);
            load_row(ci, i + 2 * half);
            load_row(dr, r + 3 * half);
            load_row(di, i + 3 * half);
            load_row(c1r, w1r + j);
            load_row(c1i, w1i + j);
            load_row(c2r, w2r + j);
            load_row(c2i, w2i + j);
            load_row(c3r, w2r + half + j);
            load_row(c3i, w2i + half + j);
            // First stage: (a, b) and (c, d), twiddle j.
            butterfly(ar, ai, br, bi, c1r, c1i);
            butterfly(cr, ci, dr, di, c1r, c1i);
            // Second stage: (a, c) with twiddle j, (b, d) with j + half.
            butterfly(ar, ai, cr, ci, c2r, c2i);
            butterfly(br, bi, dr, di, c3r, c3i);
            store_row(r, ar);
            store_row(i, ai);
            store_row(r + half, br);
            store_row(i + half, bi);
            store_row(r + 2 * half, cr);
            store_row(i + 2 * half, ci);
            store_row(r + 3 * half, dr);
            store_row(i + 3 * half, di);
        }
    }
}

// C[k] = sum_n u[n] cos(pi (2n+1)(2k+1) / 4M), k < M. The complex
// arithmetic is spelled out on separate real and imaginary arrays (the same
// products and sums as std::complex, without its NaN recovery calls).
// Compiled twice (below): the loops vectorise across independent butterflies,
// every lane doing the same multiplications, additions and subtractions in
// the same order, so both builds give the same bits.
[[gnu::always_inline]] inline void dct_iv_body(const DctIvTables& t, const double* u, double* out) {
    const unsigned m = t.m;
    const unsigned size = 2 * m;
    double re[512];
    double im[512];
    // The upper half of the input is zero, and bit reversal puts it at the odd
    // positions: the first butterfly stage only copies each even entry into
    // the odd one after it (adding or subtracting an exact zero). The second
    // stage (span 2) is done at once: the block of four at 4q takes input n
    // (bit-reversed 4q) twice and input n + M/2 twice.
    {
        Row2 cr, ci;
        load_row(cr, t.stage_re.data() + 2);
        load_row(ci, t.stage_im.data() + 2);
        for (unsigned q = 0; q < size / 4; ++q) {
            const unsigned n = t.bit_reverse[4 * q];
            const unsigned k = n + m / 2;
            const double ar = u[n] * t.pre[n].real();
            const double ai = u[n] * t.pre[n].imag();
            const double xr = u[k] * t.pre[k].real();
            const double xi = u[k] * t.pre[k].imag();
            const Row2 ar2 = {ar, ar};
            const Row2 ai2 = {ai, ai};
            const Row2 xr2 = {xr, xr};
            const Row2 xi2 = {xi, xi};
            const Row2 br = xr2 * cr - xi2 * ci;
            const Row2 bi = xr2 * ci + xi2 * cr;
            const Row2 upper_r = ar2 + br;
            const Row2 upper_i = ai2 + bi;
            const Row2 lower_r = ar2 - br;
            const Row2 lower_i = ai2 - bi;
            store_row(re + 4 * q, upper_r);
            store_row(im + 4 * q, upper_i);
            store_row(re + 4 * q + 2, lower_r);
            store_row(im + 4 * q + 2, lower_i);
        }
    }
    unsigned half = 4;
    for (; 2 * half < m; half *= 4) butterfly_stage_pair(t.stage_re.data(), t.stage_im.data(), re, im, half, size);
    for (; half < m; half *= 2) butterfly_stage(t.stage_re.data(), t.stage_im.data(), re, im, half, size);
    // Only outputs 0..M-1 are read: the last stage computes just those.
    {
        const double* wr = t.stage_re.data() + m;
        const double* wi = t.stage_im.data() + m;
        for (unsigned j = 0; j < m; j += 4) {
            Row4 xr, xi, cr, ci, ar, ai;
            load_row(xr, re + m + j);
            load_row(xi, im + m + j);
            load_row(cr, wr + j);
            load_row(ci, wi + j);
            load_row(ar, re + j);
            load_row(ai, im + j);
            const Row4 br = xr * cr - xi * ci;
            const Row4 bi = xr * ci + xi * cr;
            const Row4 sum_r = ar + br;
            const Row4 sum_i = ai + bi;
            store_row(re + j, sum_r);
            store_row(im + j, sum_i);
        }
    }
    for (unsigned k = 0; k < m; ++k) out[k] = re[k] * t.post[k].real() - im[k] * t.post[k].imag();
}

void dct_iv_generic(const DctIvTables& t, const double* u, double* out) { dct_iv_body(t, u, out); }

[[gnu::target("avx2")]] void dct_iv_avx2(const DctIvTables& t, const double* u, double* out) {
    dct_iv_body(t, u, out);
}

void dct_iv(DctKernel kernel, const DctIvTables& t, const double* u, double* out) {
    if (kernel == DctKernel::avx2) {
        dct_iv_avx2(t, u, out);
    } else {
        dct_iv_generic(t, u, out);
    }
}

// The same DCT-IV through an M/2-point complex FFT: the even inputs as the
// real parts and the odd ones, reversed, as the imaginary parts, turned by
// e^(-i pi (4n+1) / 4M) before the FFT and by e^(-i pi k / M) after it; output
// k's real part is C[2k], its imaginary part -C[M-1-2k]. A quarter of the
// butterflies of dct_iv's 2M-point FFT, and the same values to rounding but
// not the same bits: the encoder listens with it (its trial codings'
// synthesis and what it hears of their errors) and codes with dct_iv.
struct QuickDctTables {
    unsigned m = 0;
    std::vector<double> pre_re, pre_im;    // n < M/2
    std::vector<double> post_re, post_im;  // k < M/2
    std::vector<unsigned> bit_reverse;     // over M/2 entries
    // The butterfly stages' twiddles, which depend on the span alone: the
    // long DCT-IV's (DctIvTables::stage_re/im), whose spans reach further.
    const double* stage_re = nullptr;
    const double* stage_im = nullptr;
};

QuickDctTables make_quick_tables(unsigned m, unsigned bits) {
    QuickDctTables t;
    t.m = m;
    const unsigned size = m / 2;
    for (unsigned n = 0; n < size; ++n) {
        const double a = -dm::kPi * (4.0 * n + 1.0) / (4.0 * m);
        t.pre_re.push_back(dm::cos(a));
        t.pre_im.push_back(dm::sin(a));
        const double b = -dm::kPi * n / m;
        t.post_re.push_back(dm::cos(b));
        t.post_im.push_back(dm::sin(b));
        t.bit_reverse.push_back(bit_reversed(n, bits));
    }
    t.stage_re = long_tables().stage_re.data();
    t.stage_im = long_tables().stage_im.data();
    return t;
}

const QuickDctTables& quick_long_tables() {
    static const QuickDctTables tables = make_quick_tables(256, 7);
    return tables;
}

const QuickDctTables& quick_short_tables() {
    static const QuickDctTables tables = make_quick_tables(128, 6);
    return tables;
}

// The quick DCT-IV's last turn of the FFT outputs k .. k + 3 (xr, xi): the
// even outputs' values into e, the odd ones' into o.
[[gnu::always_inline]] inline void quick_turn(const QuickDctTables& t, unsigned k, const Row4& xr, const Row4& xi,
                                              Row4& e, Row4& o) {
    Row4 wr, wi;
    load_row(wr, t.post_re.data() + k);
    load_row(wi, t.post_im.data() + k);
    e = xr * wr - xi * wi;
    o = -(xr * wi + xi * wr);
}

// out[2j .. 2j + 7] from the even values of entries j .. j + 3 and the odd
// ones of entries size - 4 - j .. size - 1 - j (in that order in o), taken
// from the top down.
[[gnu::always_inline]] inline void quick_weave(double* out, unsigned j, const Row4& e, const Row4& o) {
    const Row4 low = __builtin_shuffle(e, o, Lanes4{0, 7, 1, 6});
    const Row4 high = __builtin_shuffle(e, o, Lanes4{2, 5, 3, 4});
    store_row(out + 2 * j, low);
    store_row(out + 2 * j + 4, high);
}

[[gnu::always_inline]] inline void quick_dct_iv_body(const QuickDctTables& t, const double* u, double* out) {
    const unsigned m = t.m;
    const unsigned size = m / 2;
    double re[128];
    double im[128];
    // Each FFT input n takes the turned input pair r = bit-reversed n: the
    // even input 2r and the odd one m-1-2r. The stages of span 1 and 2 are
    // then done at once on each block of four, their twiddles 1 and -i.
    // Block q's four entries n = 4q + j come from r = q' + j' size/4 (q'
    // q's reversal over the bits below size/4, j' j's over two bits): for
    // four blocks whose q' follow one another, each j's inputs lie side by
    // side. So four blocks go at once, a lane each, and are turned back into
    // rows to be stored.
    const unsigned quarter = size / 4;
    for (unsigned first = 0; first < quarter; first += 4) {
        Row4 xr[4], xi[4];
#pragma GCC unroll 4
        for (unsigned j = 0; j < 4; ++j) {
            const unsigned r = first + quarter * ((j & 1) * 2 + (j >> 1));
            Row4 even0, even1, odd0, odd1, pre_re, pre_im;
            load_row(even0, u + 2 * r);
            load_row(even1, u + 2 * r + 4);
            load_row(odd0, u + m - 8 - 2 * r);
            load_row(odd1, u + m - 4 - 2 * r);
            load_row(pre_re, t.pre_re.data() + r);
            load_row(pre_im, t.pre_im.data() + r);
            const Row4 a = __builtin_shuffle(even0, even1, Lanes4{0, 2, 4, 6});  // u[2r], r = r .. r + 3
            const Row4 b = __builtin_shuffle(odd0, odd1, Lanes4{7, 5, 3, 1});    // u[m - 1 - 2r]
            xr[j] = a * pre_re - b * pre_im;
            xi[j] = a * pre_im + b * pre_re;
        }
        const Row4 s0r = xr[0] + xr[1], s0i = xi[0] + xi[1];
        const Row4 d0r = xr[0] - xr[1], d0i = xi[0] - xi[1];
        const Row4 s1r = xr[2] + xr[3], s1i = xi[2] + xi[3];
        const Row4 d1r = xr[2] - xr[3], d1i = xi[2] - xi[3];
        const Row4 out_r[4] = {s0r + s1r, d0r + d1i, s0r - s1r, d0r - d1i};
        const Row4 out_i[4] = {s0i + s1i, d0i - d1r, s0i - s1i, d0i + d1r};
        Row4 rows_r[4], rows_i[4];
        transpose(out_r, rows_r);
        transpose(out_i, rows_i);
#pragma GCC unroll 4
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned q = t.bit_reverse[4 * (first + lane)];  // q' reversed back
            store_row(re + 4 * q, rows_r[lane]);
            store_row(im + 4 * q, rows_i[lane]);
        }
    }
    unsigned half = 4;
    for (; 2 * half < size; half *= 4) butterfly_stage_pair(t.stage_re, t.stage_im, re, im, half, size);
    // The last turn gives the even outputs in order (the real parts) and
    // the odd ones from the top down (the imaginary parts); four of each are
    // then woven together: out[2j .. 2j + 7] takes even[j .. j + 3] and
    // odd[size - 1 - j] down to odd[size - 4 - j], each entry turned once,
    // to an even and an odd output.
    if (half < size) {
        // One stage of span size / 2 left: its butterflies at j and at
        // i = half - 4 - j give the four rows whose turns the outputs at j,
        // half + j, i and half + i weave together (size - 4 - j is half + i),
        // so the stage's results go straight to the outputs.
        const double* wr = t.stage_re + half;
        const double* wi = t.stage_im + half;
        // The butterflies of four, at k and half + k with the twiddles at k,
        // done in registers.
        struct Butterflies {
            Row4 ar, ai, br, bi;
        };
        auto butterflies_at = [&](unsigned k, Butterflies& r) {
            Row4 cr, ci;
            load_row(r.ar, re + k);
            load_row(r.ai, im + k);
            load_row(r.br, re + half + k);
            load_row(r.bi, im + half + k);
            load_row(cr, wr + k);
            load_row(ci, wi + k);
            butterfly(r.ar, r.ai, r.br, r.bi, cr, ci);
        };
        for (unsigned j = 0; j < half / 2; j += 4) {
            const unsigned i = half - 4 - j;
            Butterflies at_j, at_i;
            butterflies_at(j, at_j);
            butterflies_at(i, at_i);
            Row4 aje, ajo, bje, bjo, aie, aio, bie, bio;
            quick_turn(t, j, at_j.ar, at_j.ai, aje, ajo);
            quick_turn(t, half + j, at_j.br, at_j.bi, bje, bjo);
            quick_turn(t, i, at_i.ar, at_i.ai, aie, aio);
            quick_turn(t, half + i, at_i.br, at_i.bi, bie, bio);
            quick_weave(out, j, aje, bio);
            quick_weave(out, half + j, bje, aio);
            quick_weave(out, i, aie, bjo);
            quick_weave(out, half + i, bie, ajo);
        }
        return;
    }
    for (unsigned j = 0; j < size; j += 4) {
        Row4 xr, xi, e, o, unused;
        load_row(xr, re + j);
        load_row(xi, im + j);
        quick_turn(t, j, xr, xi, e, unused);
        load_row(xr, re + size - 4 - j);
        load_row(xi, im + size - 4 - j);
        quick_turn(t, size - 4 - j, xr, xi, unused, o);
        quick_weave(out, j, e, o);
    }
}

void quick_dct_iv_generic(const QuickDctTables& t, const double* u, double* out) { quick_dct_iv_body(t, u, out); }

[[gnu::target("avx2")]] void quick_dct_iv_avx2(const QuickDctTables& t, const double* u, double* out) {
    quick_dct_iv_body(t, u, out);
}

void quick_dct_iv(DctKernel kernel, const QuickDctTables& t, const double* u, double* out) {
    if (kernel == DctKernel::avx2) {
        quick_dct_iv_avx2(t, u, out);
    } else {
        quick_dct_iv_generic(t, u, out);
    }
}

std::array<double, 512> windowed(std::span<const double, 512> samples) {
    const auto& w = ac3_window();
    std::array<double, 512> y{};
    for (unsigned n = 0; n < 512; ++n) y[n] = samples[n] * w[n];
    return y;
}

// Dense matrices: the long one with the window and -2/512 folded in, the two
// short ones with -2/256 only (their input is windowed first).
struct DenseMatrices {
    std::vector<double> long_matrix;    // 256 x 512
    std::vector<double> short_first;    // 128 x 256, alpha = -1
    std::vector<double> short_second;   // 128 x 256, alpha = +1
};

double basis(unsigned n_len, double alpha, unsigned n, unsigned k) {
    const double arg = (2.0 * dm::kPi / (4.0 * n_len)) * (2.0 * n + 1.0) * (2.0 * k + 1.0) +
                       (dm::kPi / 4.0) * (2.0 * k + 1.0) * (1.0 + alpha);
    return dm::cos(arg);
}

const DenseMatrices& dense_matrices() {
    static const DenseMatrices matrices = [] {
        DenseMatrices d;
        const auto& w = ac3_window();
        d.long_matrix.resize(256 * 512);
        for (unsigned k = 0; k < 256; ++k) {
            for (unsigned n = 0; n < 512; ++n) {
                d.long_matrix[k * 512 + n] = (-2.0 / 512.0) * w[n] * basis(512, 0.0, n, k);
            }
        }
        d.short_first.resize(128 * 256);
        d.short_second.resize(128 * 256);
        for (unsigned k = 0; k < 128; ++k) {
            for (unsigned n = 0; n < 256; ++n) {
                d.short_first[k * 256 + n] = (-2.0 / 256.0) * basis(256, -1.0, n, k);
                d.short_second[k * 256 + n] = (-2.0 / 256.0) * basis(256, 1.0, n, k);
            }
        }
        return d;
    }();
    return matrices;
}

}  // namespace

DctKernel selected_kernel() {
    static const DctKernel kernel = platform::cpu_has_avx2() ? DctKernel::avx2 : DctKernel::generic;
    return kernel;
}

const std::array<double, 512>& ac3_window() {
    static const std::array<double, 512> window = [] {
        std::array<double, 512> w{};
        for (unsigned n = 0; n < 256; ++n) {
            w[n] = k_window_half[n];
            w[511 - n] = k_window_half[n];
        }
        return w;
    }();
    return window;
}

namespace {

// The long transform around a 256-point DCT-IV, dct(u, c): the window is
// applied as the halves are folded (the same products).
template <class DctIv>
[[gnu::always_inline]] inline Coefficients256 long_transform(std::span<const double, 512> samples, DctIv&& dct) {
    const auto& w = ac3_window();
    const double* x = samples.data();
    double u[256];
    for (unsigned n = 0; n < 128; ++n) {
        u[n] = -(x[383 - n] * w[383 - n]) - x[384 + n] * w[384 + n];
        u[128 + n] = x[n] * w[n] - x[255 - n] * w[255 - n];
    }
    double c[256];
    dct(u, c);
    Coefficients256 out;
    for (unsigned k = 0; k < 256; ++k) out[k] = -c[k] / 256.0;
    return out;
}

// The quick long transform compiled twice, as its DCT-IV, the folding and
// scaling with it (the same products and sums in either build).
Coefficients256 quick_long_transform_generic(std::span<const double, 512> samples) {
    const QuickDctTables& t = quick_long_tables();
    return long_transform(samples, [&](const double* u, double* c) { quick_dct_iv_generic(t, u, c); });
}

[[gnu::target("avx2")]] Coefficients256 quick_long_transform_avx2(std::span<const double, 512> samples) {
    const QuickDctTables& t = quick_long_tables();
    return long_transform(samples, [&](const double* u, double* c) { quick_dct_iv_avx2(t, u, c); });
}

}  // namespace

Coefficients256 mdct_long_fast(std::span<const double, 512> samples, DctKernel kernel) {
    return long_transform(samples, [&](const double* u, double* c) { dct_iv(kernel, long_tables(), u, c); });
}

Coefficients256 mdct_long_quick(std::span<const double, 512> samples, DctKernel kernel) {
    return kernel == DctKernel::avx2 ? quick_long_transform_avx2(samples) : quick_long_transform_generic(samples);
}

Coefficients256 mdct_long_quick(std::span<const double, 512> samples) {
    return mdct_long_quick(samples, selected_kernel());
}

Coefficients256 mdct_short_pair_fast(std::span<const double, 512> samples, DctKernel kernel) {
    const std::array<double, 512> y = windowed(samples);
    double u[128];
    double c[128];
    Coefficients256 out{};
    for (unsigned k = 0; k < 128; ++k) u[k] = y[k] - y[255 - k];
    dct_iv(kernel, short_tables(), u, c);
    for (unsigned k = 0; k < 128; ++k) out[2 * k] = -c[k] / 128.0;
    const double* second = y.data() + 256;
    for (unsigned k = 0; k < 128; ++k) u[k] = second[128 + k] + second[127 - k];
    dct_iv(kernel, short_tables(), u, c);
    for (unsigned k = 0; k < 128; ++k) out[2 * k + 1] = c[k] / 128.0;
    return out;
}

Coefficients256 mdct_long_fast(std::span<const double, 512> samples) {
    return mdct_long_fast(samples, selected_kernel());
}

Coefficients256 mdct_short_pair_fast(std::span<const double, 512> samples) {
    return mdct_short_pair_fast(samples, selected_kernel());
}

Coefficients256 mdct_long_dense(std::span<const double, 512> samples) {
    const DenseMatrices& d = dense_matrices();
    Coefficients256 out{};
    for (unsigned k = 0; k < 256; ++k) {
        const double* row = d.long_matrix.data() + k * 512;
        double sum = 0.0;
        for (unsigned n = 0; n < 512; ++n) sum += row[n] * samples[n];
        out[k] = sum;
    }
    return out;
}

Coefficients256 mdct_short_pair_dense(std::span<const double, 512> samples) {
    const DenseMatrices& d = dense_matrices();
    const std::array<double, 512> y = windowed(samples);
    Coefficients256 out{};
    for (unsigned k = 0; k < 128; ++k) {
        const double* first = d.short_first.data() + k * 256;
        const double* second = d.short_second.data() + k * 256;
        double a = 0.0;
        double b = 0.0;
        for (unsigned n = 0; n < 256; ++n) {
            a += first[n] * y[n];
            b += second[n] * y[256 + n];
        }
        out[2 * k] = a;
        out[2 * k + 1] = b;
    }
    return out;
}

bool dense_mdct_requested() { return dense_requested(); }

Coefficients256 mdct_long(std::span<const double, 512> samples) {
    return dense_requested() ? mdct_long_dense(samples) : mdct_long_fast(samples);
}

Coefficients256 mdct_short_pair(std::span<const double, 512> samples) {
    return dense_requested() ? mdct_short_pair_dense(samples) : mdct_short_pair_fast(samples);
}

namespace {

// The inverses are the forward transforms transposed: the DCT-IV is its own
// inverse up to M / 2, and the folds become the matching unfolds. Scaled so
// that overlap-adding consecutive blocks' outputs gives back the input. Each
// windowed output sample n of the first half goes to first(n, value), of the
// second half to second(n, value). Coefficient k is coefficient(k).
template <class Coefficient, class DctIv, class First, class Second>
[[gnu::always_inline]] inline void synthesize_long(const Coefficient& coefficient, DctIv&& dct, First&& first,
                                                   Second&& second) {
    double c[256];
    double v[256];
    for (unsigned k = 0; k < 256; ++k) c[k] = -2.0 * coefficient(k);
    dct(quick_long_tables(), c, v);
    const auto& w = ac3_window();
    for (unsigned n = 0; n < 128; ++n) first(n, v[128 + n] * w[n]);
    for (unsigned n = 0; n < 128; ++n) first(255 - n, -v[128 + n] * w[255 - n]);
    for (unsigned n = 0; n < 128; ++n) second(383 - n, -v[n] * w[383 - n]);
    for (unsigned n = 0; n < 128; ++n) second(384 + n, -v[n] * w[384 + n]);
}

template <class Coefficient, class DctIv, class First, class Second>
[[gnu::always_inline]] inline void synthesize_short_pair(const Coefficient& coefficient, DctIv&& dct, First&& first,
                                                         Second&& second) {
    double c[128];
    double v[128];
    const auto& w = ac3_window();
    for (unsigned k = 0; k < 128; ++k) c[k] = -2.0 * coefficient(2 * k);
    dct(quick_short_tables(), c, v);
    for (unsigned k = 0; k < 128; ++k) {
        first(k, v[k] * w[k]);
        first(255 - k, -v[k] * w[255 - k]);
    }
    for (unsigned k = 0; k < 128; ++k) c[k] = 2.0 * coefficient(2 * k + 1);
    dct(quick_short_tables(), c, v);
    for (unsigned k = 0; k < 128; ++k) {
        second(256 + 128 + k, v[k] * w[256 + 128 + k]);
        second(256 + 127 - k, v[k] * w[256 + 127 - k]);
    }
}

// The coefficients synthesised: as given, or the difference of two sets.
struct Given {
    const double* x;
    double operator()(unsigned k) const { return x[k]; }
};
struct Difference {
    const double* x;
    const double* subtracted;
    double operator()(unsigned k) const { return x[k] - subtracted[k]; }
};

// Where a synthesised sample goes: stored, added to what out holds, or
// stored as adding it to zero gives (0 + value: a -0 comes out +0), where
// out holds nothing yet.
struct StoreInto {
    double* out;
    void operator()(unsigned n, double value) const { out[n] = value; }
};
struct AddInto {
    double* out;
    void operator()(unsigned n, double value) const { out[n] += value; }
};
struct AddIntoZero {
    double* out;
    void operator()(unsigned n, double value) const { out[n] = 0.0 + value; }
};

template <class Coefficient, class DctIv, class First, class Second>
[[gnu::always_inline]] inline void synthesize(const Coefficient& coefficient, bool short_pair, DctIv&& dct,
                                              First&& first, Second&& second) {
    if (short_pair) {
        synthesize_short_pair(coefficient, dct, first, second);
    } else {
        synthesize_long(coefficient, dct, first, second);
    }
}

// The first half added and the second (or both, where `fresh_first`) into
// zeros.
template <class Coefficient, class DctIv>
[[gnu::always_inline]] inline void overlap_body(const Coefficient& coefficient, bool short_pair, DctIv&& dct,
                                                double* out, bool fresh_first) {
    if (fresh_first) {
        synthesize(coefficient, short_pair, dct, AddIntoZero{out}, AddIntoZero{out});
    } else {
        synthesize(coefficient, short_pair, dct, AddInto{out}, AddIntoZero{out});
    }
}

// Compiled twice, as the DCT-IV: the unfolding and windowing loops the same
// products and sums in either build.
void overlap_generic(const Difference& coefficient, bool short_pair, double* out, bool fresh_first) {
    overlap_body(coefficient, short_pair, quick_dct_iv_generic, out, fresh_first);
}

[[gnu::target("avx2")]] void overlap_avx2(const Difference& coefficient, bool short_pair, double* out,
                                          bool fresh_first) {
    overlap_body(coefficient, short_pair, quick_dct_iv_avx2, out, fresh_first);
}

void overlap_generic(const Given& coefficient, bool short_pair, double* out, bool fresh_first) {
    overlap_body(coefficient, short_pair, quick_dct_iv_generic, out, fresh_first);
}

[[gnu::target("avx2")]] void overlap_avx2(const Given& coefficient, bool short_pair, double* out, bool fresh_first) {
    overlap_body(coefficient, short_pair, quick_dct_iv_avx2, out, fresh_first);
}

const auto selected_quick_dct = [](const QuickDctTables& t, const double* u, double* out) {
    quick_dct_iv(selected_kernel(), t, u, out);
};

}  // namespace

std::array<double, 512> imdct_long(const Coefficients256& coefficients) {
    std::array<double, 512> y;
    synthesize_long(Given{coefficients.data()}, selected_quick_dct, StoreInto{y.data()}, StoreInto{y.data()});
    return y;
}

std::array<double, 512> imdct_short_pair(const Coefficients256& coefficients) {
    std::array<double, 512> y;
    synthesize_short_pair(Given{coefficients.data()}, selected_quick_dct, StoreInto{y.data()}, StoreInto{y.data()});
    return y;
}

void overlap_imdct(const Coefficients256& coefficients, const Coefficients256& subtracted, bool short_pair,
                   std::span<double, 512> out, bool fresh_first, DctKernel kernel) {
    const Difference difference{coefficients.data(), subtracted.data()};
    if (kernel == DctKernel::avx2) {
        overlap_avx2(difference, short_pair, out.data(), fresh_first);
    } else {
        overlap_generic(difference, short_pair, out.data(), fresh_first);
    }
}

void overlap_imdct(const Coefficients256& coefficients, const Coefficients256& subtracted, bool short_pair,
                   std::span<double, 512> out, bool fresh_first) {
    overlap_imdct(coefficients, subtracted, short_pair, out, fresh_first, selected_kernel());
}

void overlap_imdct(const Coefficients256& difference, bool short_pair, std::span<double, 512> out, bool fresh_first,
                   DctKernel kernel) {
    const Given given{difference.data()};
    if (kernel == DctKernel::avx2) {
        overlap_avx2(given, short_pair, out.data(), fresh_first);
    } else {
        overlap_generic(given, short_pair, out.data(), fresh_first);
    }
}

void overlap_imdct(const Coefficients256& difference, bool short_pair, std::span<double, 512> out, bool fresh_first) {
    overlap_imdct(difference, short_pair, out, fresh_first, selected_kernel());
}

}  // namespace tq::ac3
