#include "dts/quant/vq_nearest_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "dts/quant/adpcm_vq_table.h"
#include "platform/cpu_features.h"

namespace tq::dts {
namespace {

struct Scored {
    double d;
    std::uint32_t row;
};

// Lexicographic (d, row): a strict weak order, as distances are never NaN.
inline bool before(const Scored& a, const Scored& b) { return a.d < b.d || (a.d == b.d && a.row < b.row); }

// Tree searches for more rows than this take the plain path.
constexpr std::uint32_t kMaxTreeShortlist = 256;

// How many of the n entries (d[i], row[i]) come before (x, r) in (d, row)
// order. Plain and AVX2 (four distances a compare; NaN compares false both
// ways, so NaN padding beyond n counts as nothing).
std::uint32_t count_before(const double* d, const std::uint32_t* row, std::uint32_t n, double x, std::uint32_t r) {
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        at += static_cast<std::uint32_t>(d[i] < x) | (static_cast<std::uint32_t>(d[i] == x) & (row[i] < r));
    return at;
}

__attribute__((target("avx2"))) std::uint32_t count_before_avx2(const double* d, const std::uint32_t* row,
                                                                std::uint32_t n, double x, std::uint32_t r) {
    const __m256d v = _mm256_set1_pd(x);
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < n; i += 4) {
        const __m256d block = _mm256_loadu_pd(d + i);
        at += static_cast<std::uint32_t>(
            __builtin_popcount(static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(block, v, _CMP_LT_OQ)))));
        auto equal = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(block, v, _CMP_EQ_OQ)));
        while (equal != 0) {  // an exact tie: the lower row first
            const unsigned lane = static_cast<unsigned>(__builtin_ctz(equal));
            equal &= equal - 1;
            at += static_cast<std::uint32_t>(row[i + lane] < r);
        }
    }
    return at;
}

// Entries a leaf holds.
constexpr std::uint32_t kLeafRows = 32;

// Each of the n entries' rank among them (how many come before it in (d, row)
// order), n a multiple of four up to kLeafRows.
void ranks(const double* d, const std::uint32_t* row, std::uint32_t n, std::uint32_t* rank) {
    for (std::uint32_t i = 0; i < n; ++i) rank[i] = count_before(d, row, n, d[i], row[i]);
}

// Four entries' ranks at a time, counted in 64-bit lanes against every
// entry in turn (a compare yields -1 where the entry comes before).
__attribute__((target("avx2"))) void ranks_avx2(const double* d, const std::uint32_t* row, std::uint32_t n,
                                                std::uint32_t* rank) {
    double row_value[kLeafRows];
    for (std::uint32_t j = 0; j < n; ++j) row_value[j] = row[j];
    for (std::uint32_t i = 0; i < n; i += 4) {
        const __m256d di = _mm256_loadu_pd(d + i), ri = _mm256_loadu_pd(row_value + i);
        __m256i count = _mm256_setzero_si256();
        for (std::uint32_t j = 0; j < n; ++j) {
            const __m256d dj = _mm256_broadcast_sd(d + j), rj = _mm256_broadcast_sd(row_value + j);
            const __m256d before = _mm256_or_pd(
                _mm256_cmp_pd(dj, di, _CMP_LT_OQ),
                _mm256_and_pd(_mm256_cmp_pd(dj, di, _CMP_EQ_OQ), _mm256_cmp_pd(rj, ri, _CMP_LT_OQ)));
            count = _mm256_sub_epi64(count, _mm256_castpd_si256(before));
        }
        alignas(32) std::int64_t c[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(c), count);
        for (std::uint32_t k = 0; k < 4; ++k) rank[i + k] = static_cast<std::uint32_t>(c[k]);
    }
}

// Puts (x, r) in at place `at` of the sorted entries (d, row) and moves the
// later ones up by one, keeping m entries (the m-th drops out when the list
// was full) and NaN in the distances from m up to the next multiple of four.
// Every block of four up to m is rewritten with selects, so the work does
// not depend on `at` (a data-dependent loop end mispredicts). d[-1] and
// row[-1] must be readable.
__attribute__((target("avx2"))) void shift_in_avx2(double* d, std::uint32_t* row, std::uint32_t m, std::uint32_t at,
                                                   double x, std::uint32_t r) {
    const __m128i at32 = _mm_set1_epi32(static_cast<int>(at)), m32 = _mm_set1_epi32(static_cast<int>(m));
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m256d xv = _mm256_set1_pd(x), nan = _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN());
    const __m128i rv = _mm_set1_epi32(static_cast<int>(r));
    for (auto i = static_cast<std::int32_t>((m + 3) / 4 * 4) - 4; i >= 0; i -= 4) {
        const __m128i index = _mm_add_epi32(_mm_set1_epi32(i), lane);
        const __m128i stays = _mm_cmpgt_epi32(at32, index);  // before the new entry
        const __m128i here = _mm_cmpeq_epi32(index, at32);
        const __m128i held = _mm_cmpgt_epi32(m32, index);  // below m
        __m256d v = _mm256_loadu_pd(d + i - 1);            // the entry below, moved up
        v = _mm256_blendv_pd(v, xv, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(here)));
        v = _mm256_blendv_pd(v, _mm256_loadu_pd(d + i), _mm256_castsi256_pd(_mm256_cvtepi32_epi64(stays)));
        v = _mm256_blendv_pd(nan, v, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(held)));
        _mm256_storeu_pd(d + i, v);
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - 1));
        w = _mm_blendv_epi8(w, rv, here);
        w = _mm_blendv_epi8(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)), stays);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), w);
    }
}

// The m smallest (d, r) pairs seen so far, kept sorted in (d, r) order in two
// flat arrays on the stack, so that the m-th smallest is the last one and the
// result needs no final sort. An entry's place is found by counting the
// entries before it; the later ones move up by one. Distances beyond the
// entries held are NaN (up to the next multiple of four).
class NearestRows {
public:
    NearestRows(std::uint32_t m, bool avx2) : m_(m), avx2_(avx2) {
        std::fill(d_.begin(), d_.begin() + 1 + (m + 3) / 4 * 4, std::numeric_limits<double>::quiet_NaN());
        row_[0] = 0;
    }

    bool full() const { return size_ == m_; }
    bool empty() const { return size_ == 0; }
    // The m-th smallest distance so far; only meaningful when full().
    double worst() const { return d(m_ - 1); }

    // Whether (d, row) would enter: the list is not full yet, or it comes
    // before the m-th entry.
    bool admits(double x, std::uint32_t r) const {
        return !full() || x < d(m_ - 1) || (x == d(m_ - 1) && r < row(m_ - 1));
    }

    // Enters (x, r), which admits() accepted.
    void enter(double x, std::uint32_t r) {
        double* const dist = d_.data() + 1;
        std::uint32_t* const rows = row_.data() + 1;
        if (avx2_) {
            const std::uint32_t at = count_before_avx2(dist, rows, size_, x, r);
            if (!full()) ++size_;
            shift_in_avx2(dist, rows, m_, at, x, r);
            return;
        }
        const std::uint32_t at = count_before(dist, rows, size_, x, r);
        std::uint32_t last = full() ? m_ - 1 : size_++;
        for (; last > at; --last) {
            dist[last] = dist[last - 1];
            rows[last] = rows[last - 1];
        }
        dist[at] = x;
        rows[at] = r;
    }

    // Enters all n (d, row) pairs (distinct rows) into the empty list at
    // once: each goes to its rank among them, if that is below m. The same
    // list as entering them one by one, without moving entries n times.
    void fill(const double* d, const std::uint32_t* row, std::uint32_t n) {
        double* const dist = d_.data() + 1;
        std::uint32_t* const rows = row_.data() + 1;
        std::uint32_t rank[kLeafRows];
        if (avx2_)
            ranks_avx2(d, row, n, rank);
        else
            ranks(d, row, n, rank);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t at = rank[i];
            if (at < m_) {
                dist[at] = d[i];
                rows[at] = row[i];
            }
        }
        size_ = std::min(n, m_);
    }

    std::vector<std::uint32_t> rows_in_order() const { return {row_.begin() + 1, row_.begin() + 1 + size_}; }

private:
    double d(std::uint32_t i) const { return d_[i + 1]; }
    std::uint32_t row(std::uint32_t i) const { return row_[i + 1]; }

    std::uint32_t m_;
    bool avx2_;
    std::uint32_t size_ = 0;
    // One guard entry before the first, read (never used) when the entries move up.
    std::array<double, 1 + kMaxTreeShortlist> d_;
    std::array<std::uint32_t, 1 + kMaxTreeShortlist> row_;
};

// ((e0^2 + e1^2) + e2^2) + e3^2: the same value as accumulating from 0.0.
inline double distance(double t0, double t1, double t2, double t3, double c0, double c1, double c2, double c3) {
    const double e0 = t0 - c0;
    const double e1 = t1 - c1;
    const double e2 = t2 - c2;
    const double e3 = t3 - c3;
    return e0 * e0 + e1 * e1 + e2 * e2 + e3 * e3;
}

constexpr std::uint32_t kLeaves = kAdpcmVqRows / kLeafRows;  // 128, at depth 7

constexpr double coefficient(std::uint32_t row, std::uint32_t j) {
    return kAdpcmVqTable[row * kAdpcmVqOrder + j] / kAdpcmVqQ13Scale;
}
constexpr std::int32_t entry(std::uint32_t row, std::uint32_t j) { return kAdpcmVqTable[row * kAdpcmVqOrder + j]; }

// The built-in codebook cut into the leaves of a k-d tree: the rows are
// split at the median of the coefficient with the widest spread, and each
// half again, down to leaves of 32 rows. Rows are stored leaf by leaf,
// coefficients column by column; every leaf keeps its box (smallest and
// largest value of each coefficient), also column by column.
struct KdLeaves {
    std::array<std::array<double, kAdpcmVqRows>, kAdpcmVqOrder> c{};  // c[j][slot]
    std::array<std::uint16_t, kAdpcmVqRows> row{};                    // row of each slot
    std::array<std::array<double, kLeaves>, kAdpcmVqOrder> lo{}, hi{};
};

KdLeaves build_kd_leaves() {
    KdLeaves tree;
    std::array<std::uint16_t, kAdpcmVqRows> order{};
    for (std::uint32_t r = 0; r < kAdpcmVqRows; ++r) order[r] = static_cast<std::uint16_t>(r);
    std::array<std::int32_t, kAdpcmVqRows> keys{};
    for (std::uint32_t size = kAdpcmVqRows; size > kLeafRows; size /= 2) {
        for (std::uint32_t begin = 0; begin < kAdpcmVqRows; begin += size) {
            std::uint32_t widest = 0;
            std::int32_t widest_spread = -1;
            for (std::uint32_t j = 0; j < kAdpcmVqOrder; ++j) {
                std::int32_t lo = entry(order[begin], j), hi = lo;
                for (std::uint32_t i = begin; i < begin + size; ++i) {
                    lo = std::min(lo, entry(order[i], j));
                    hi = std::max(hi, entry(order[i], j));
                }
                if (hi - lo > widest_spread) widest_spread = hi - lo, widest = j;
            }
            // Keys: the coefficient in the high bits, the row in the low 12,
            // so that every key is distinct and the split deterministic.
            for (std::uint32_t i = begin; i < begin + size; ++i) keys[i] = entry(order[i], widest) * 4096 + order[i];
            std::nth_element(keys.begin() + begin, keys.begin() + begin + size / 2, keys.begin() + begin + size);
            for (std::uint32_t i = begin; i < begin + size; ++i) order[i] = static_cast<std::uint16_t>(keys[i] & 4095);
        }
    }
    for (std::uint32_t slot = 0; slot < kAdpcmVqRows; ++slot) {
        tree.row[slot] = order[slot];
        for (std::uint32_t j = 0; j < kAdpcmVqOrder; ++j) tree.c[j][slot] = coefficient(order[slot], j);
    }
    for (std::uint32_t leaf = 0; leaf < kLeaves; ++leaf) {
        const std::uint32_t begin = leaf * kLeafRows;
        for (std::uint32_t j = 0; j < kAdpcmVqOrder; ++j) {
            double lo = tree.c[j][begin], hi = lo;
            for (std::uint32_t i = begin; i < begin + kLeafRows; ++i) {
                lo = std::min(lo, tree.c[j][i]);
                hi = std::max(hi, tree.c[j][i]);
            }
            tree.lo[j][leaf] = lo;
            tree.hi[j][leaf] = hi;
        }
    }
    return tree;
}

// Built on first use: a pure function of the constant codebook, never
// changed afterwards (thread-safe static initialisation).
const KdLeaves& kd_leaves() {
    static const KdLeaves tree = build_kd_leaves();
    return tree;
}

// A lower bound of the distance of every row in each leaf's box. For a
// coefficient c in [lo, hi], |t - c| rounds to at least
// b = max(lo - t, 0) + max(t - hi, 0) rounded (rounding is monotonic, and at
// most one of the two terms is not 0); squaring and summing in the same order
// keep the inequality, so the bound holds for the computed distances, not only
// for the exact ones.
// Returns the first leaf of the lowest bound (bounds are never NaN).
std::uint32_t leaf_bounds(const KdLeaves& tree, const std::array<double, 4>& t, double* bound) {
    for (std::uint32_t leaf = 0; leaf < kLeaves; ++leaf) {
        double b[kAdpcmVqOrder];
        for (std::uint32_t j = 0; j < kAdpcmVqOrder; ++j) {
            const double below = tree.lo[j][leaf] - t[j];
            const double above = t[j] - tree.hi[j][leaf];
            b[j] = (below > 0.0 ? below : 0.0) + (above > 0.0 ? above : 0.0);
        }
        bound[leaf] = b[0] * b[0] + b[1] * b[1] + b[2] * b[2] + b[3] * b[3];
    }
    std::uint32_t first = 0;
    for (std::uint32_t leaf = 1; leaf < kLeaves; ++leaf) first = bound[leaf] < bound[first] ? leaf : first;
    return first;
}

// The same bounds four leaves at a time (max_pd(x, 0) is x > 0 ? x : 0),
// and the same leaf: the lowest bound, then the first leaf that has it.
__attribute__((target("avx2"))) std::uint32_t leaf_bounds_avx2(const KdLeaves& tree, const std::array<double, 4>& t,
                                                               double* bound) {
    const __m256d zero = _mm256_setzero_pd();
    __m256d lowest = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    __m256d tj[kAdpcmVqOrder];
    for (std::uint32_t j = 0; j < kAdpcmVqOrder; ++j) tj[j] = _mm256_set1_pd(t[j]);
    for (std::uint32_t leaf = 0; leaf < kLeaves; leaf += 4) {
        __m256d b[kAdpcmVqOrder];
        for (std::uint32_t j = 0; j < kAdpcmVqOrder; ++j) {
            const __m256d below = _mm256_sub_pd(_mm256_loadu_pd(&tree.lo[j][leaf]), tj[j]);
            const __m256d above = _mm256_sub_pd(tj[j], _mm256_loadu_pd(&tree.hi[j][leaf]));
            b[j] = _mm256_add_pd(_mm256_max_pd(below, zero), _mm256_max_pd(above, zero));
        }
        __m256d sum = _mm256_add_pd(_mm256_mul_pd(b[0], b[0]), _mm256_mul_pd(b[1], b[1]));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(b[2], b[2]));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(b[3], b[3]));
        _mm256_storeu_pd(bound + leaf, sum);
        lowest = _mm256_min_pd(lowest, sum);
    }
    __m128d half = _mm_min_pd(_mm256_castpd256_pd128(lowest), _mm256_extractf128_pd(lowest, 1));
    half = _mm_min_sd(half, _mm_unpackhi_pd(half, half));
    const __m256d least = _mm256_broadcastsd_pd(half);
    for (std::uint32_t leaf = 0; leaf < kLeaves; leaf += 4) {
        const int equal = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(bound + leaf), least, _CMP_EQ_OQ));
        if (equal != 0) return leaf + static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(equal)));
    }
    return 0;  // every bound infinite
}

// Bit l of the result (two words) is set where bound[l] <= limit.
std::array<std::uint64_t, 2> leaves_within(const double* bound, double limit) {
    std::array<std::uint64_t, 2> mask{};
    for (std::uint32_t leaf = 0; leaf < kLeaves; ++leaf)
        mask[leaf / 64] |= static_cast<std::uint64_t>(bound[leaf] <= limit) << (leaf % 64);
    return mask;
}

__attribute__((target("avx2"))) std::array<std::uint64_t, 2> leaves_within_avx2(const double* bound, double limit) {
    const __m256d v = _mm256_set1_pd(limit);
    std::array<std::uint64_t, 2> mask{};
    for (std::uint32_t leaf = 0; leaf < kLeaves; leaf += 4) {
        const auto within = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(bound + leaf), v, _CMP_LE_OQ)));
        mask[leaf / 64] |= std::uint64_t{within} << (leaf % 64);
    }
    return mask;
}

// Each row's distance into d, and a mask of the rows whose distance is at
// most `limit` (bit i for row begin + i).
std::uint32_t leaf_distances(const KdLeaves& tree, const std::array<double, 4>& t, std::uint32_t begin, double limit,
                             double* d) {
    std::uint32_t within = 0;
    for (std::uint32_t i = 0; i < kLeafRows; ++i) {
        d[i] = distance(t[0], t[1], t[2], t[3], tree.c[0][begin + i], tree.c[1][begin + i], tree.c[2][begin + i],
                        tree.c[3][begin + i]);
        if (d[i] <= limit) within |= 1u << i;
    }
    return within;
}

// The same distances four rows at a time, compiled for AVX2 in this function
// only (no FMA): each lane rounds the same differences, squares and sums in
// the same order as distance().
__attribute__((target("avx2"))) std::uint32_t leaf_distances_avx2(const KdLeaves& tree, const std::array<double, 4>& t,
                                                                  std::uint32_t begin, double limit, double* d) {
    const __m256d t0 = _mm256_set1_pd(t[0]), t1 = _mm256_set1_pd(t[1]);
    const __m256d t2 = _mm256_set1_pd(t[2]), t3 = _mm256_set1_pd(t[3]);
    const __m256d bound = _mm256_set1_pd(limit);
    std::uint32_t within = 0;
    for (std::uint32_t i = 0; i < kLeafRows; i += 4) {
        const __m256d e0 = _mm256_sub_pd(t0, _mm256_loadu_pd(&tree.c[0][begin + i]));
        const __m256d e1 = _mm256_sub_pd(t1, _mm256_loadu_pd(&tree.c[1][begin + i]));
        const __m256d e2 = _mm256_sub_pd(t2, _mm256_loadu_pd(&tree.c[2][begin + i]));
        const __m256d e3 = _mm256_sub_pd(t3, _mm256_loadu_pd(&tree.c[3][begin + i]));
        __m256d sum = _mm256_add_pd(_mm256_mul_pd(e0, e0), _mm256_mul_pd(e1, e1));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(e2, e2));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(e3, e3));
        _mm256_storeu_pd(d + i, sum);
        within |= static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(sum, bound, _CMP_LE_OQ))) << i;
    }
    return within;
}

// Offers the leaf's rows that may still enter, in row-slot order. A row
// farther than the m-th distance when the leaf starts can never enter (that
// distance only falls), so only the rows within it are looked at.
void visit_leaf(const KdLeaves& tree, const std::array<double, 4>& t, std::uint32_t leaf, bool avx2,
                NearestRows& nearest) {
    if (nearest.empty()) {  // the first leaf: every row may enter
        const std::uint32_t begin = leaf * kLeafRows;
        double d[kLeafRows];
        std::uint32_t rows[kLeafRows];
        const double limit = std::numeric_limits<double>::infinity();
        if (avx2)
            leaf_distances_avx2(tree, t, begin, limit, d);
        else
            leaf_distances(tree, t, begin, limit, d);
        for (std::uint32_t i = 0; i < kLeafRows; ++i) rows[i] = tree.row[begin + i];
        nearest.fill(d, rows, kLeafRows);
        return;
    }
    const std::uint32_t begin = leaf * kLeafRows;
    const double limit = nearest.full() ? nearest.worst() : std::numeric_limits<double>::infinity();
    double d[kLeafRows];
    std::uint32_t within = avx2 ? leaf_distances_avx2(tree, t, begin, limit, d) : leaf_distances(tree, t, begin, limit, d);
    while (within != 0) {
        const auto i = static_cast<std::uint32_t>(__builtin_ctz(within));
        within &= within - 1;
        if (nearest.admits(d[i], tree.row[begin + i])) nearest.enter(d[i], tree.row[begin + i]);
    }
}

// A leaf's place in the visiting order: its bound with the lowest 7 bits of
// the mantissa cleared, and the leaf in them. Bounds are not negative, so
// their bit patterns order as they do; a key's bound part is at most the
// leaf's bound.
inline std::uint64_t visit_key(double bound, std::uint32_t leaf) {
    std::uint64_t bits;
    std::memcpy(&bits, &bound, sizeof bits);
    return (bits & ~std::uint64_t{kLeaves - 1}) | leaf;
}

inline double key_bound(std::uint64_t key) {
    key &= ~std::uint64_t{kLeaves - 1};
    double bound;
    std::memcpy(&bound, &key, sizeof bound);
    return bound;
}

}  // namespace

std::vector<std::uint32_t> nearest_vq_rows(const std::array<double, 4>& target, const std::int16_t* table,
                                           std::uint32_t rows, std::uint32_t m) {
    m = std::min(m, rows);
    std::vector<Scored> all(rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::int16_t* e = table + std::size_t{r} * kAdpcmVqOrder;
        all[r] = {distance(target[0], target[1], target[2], target[3], e[0] / kAdpcmVqQ13Scale, e[1] / kAdpcmVqQ13Scale,
                           e[2] / kAdpcmVqQ13Scale, e[3] / kAdpcmVqQ13Scale),
                  r};
    }
    std::partial_sort(all.begin(), all.begin() + m, all.end(), before);
    std::vector<std::uint32_t> out(m);
    for (std::uint32_t i = 0; i < m; ++i) out[i] = all[i].row;
    return out;
}

std::vector<std::uint32_t> nearest_builtin_vq_rows(const std::array<double, 4>& target, std::uint32_t m) {
    static const bool avx2 = platform::cpu_has_avx2();
    return nearest_builtin_vq_rows(target, m, avx2);
}

std::vector<std::uint32_t> nearest_builtin_vq_rows(const std::array<double, 4>& target, std::uint32_t m, bool avx2) {
    if (m == 0) return {};
    if (m > kMaxTreeShortlist) return nearest_vq_rows(target, kAdpcmVqTable.data(), kAdpcmVqRows, m);
    const KdLeaves& tree = kd_leaves();
    double bound[kLeaves];
    // The leaf nearest to the target first: it sets a first m-th distance.
    const std::uint32_t first = avx2 ? leaf_bounds_avx2(tree, target, bound) : leaf_bounds(tree, target, bound);
    NearestRows nearest(m, avx2);
    visit_leaf(tree, target, first, avx2, nearest);
    // Then every leaf whose box is not farther than that, nearest box first;
    // once a box lies farther than the m-th distance so far, so do all the
    // later ones, and none of their rows could enter (at an equal distance a
    // row might still win on its index, so equality is visited).
    const double limit = nearest.full() ? nearest.worst() : std::numeric_limits<double>::infinity();
    std::array<std::uint64_t, 2> within = avx2 ? leaves_within_avx2(bound, limit) : leaves_within(bound, limit);
    within[first / 64] &= ~(std::uint64_t{1} << (first % 64));
    std::uint64_t keys[kLeaves];
    std::uint32_t count = 0;
    for (std::uint32_t word = 0; word < 2; ++word) {
        for (std::uint64_t bits = within[word]; bits != 0; bits &= bits - 1)
            keys[count++] = visit_key(bound[64 * word + __builtin_ctzll(bits)], 64 * word + __builtin_ctzll(bits));
    }
    std::sort(keys, keys + count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto leaf = static_cast<std::uint32_t>(keys[i] & (kLeaves - 1));
        if (nearest.full()) {
            if (key_bound(keys[i]) > nearest.worst()) break;
            if (bound[leaf] > nearest.worst()) continue;
        }
        visit_leaf(tree, target, leaf, avx2, nearest);
    }
    return nearest.rows_in_order();
}

}  // namespace tq::dts
