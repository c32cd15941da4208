#include "dts/quant/vq_nearest_rows.h"

#include <immintrin.h>

#include <algorithm>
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

// The m smallest (d, r) pairs seen so far, as a max-heap in (d, r) order (a
// strict weak order: distances are never NaN here), so the m-th smallest is
// at the top and an entry costs O(log m); sorted once at the end. Holds at
// most kMaxTreeShortlist pairs, on the stack.
class NearestRows {
public:
    explicit NearestRows(std::uint32_t m) : m_(m) {}

    bool full() const { return size_ == m_; }
    // The m-th smallest distance so far; only meaningful when full().
    double worst() const { return heap_[0].d; }

    void offer(double d, std::uint32_t row) {
        const Scored s{d, row};
        if (!full()) {
            std::size_t at = size_++;
            while (at > 0) {
                const std::size_t parent = (at - 1) / 2;
                if (!before(heap_[parent], s)) break;
                heap_[at] = heap_[parent];
                at = parent;
            }
            heap_[at] = s;
            return;
        }
        if (!before(s, heap_[0])) return;
        std::size_t at = 0;
        for (;;) {
            std::size_t child = 2 * at + 1;
            if (child >= size_) break;
            if (child + 1 < size_ && before(heap_[child], heap_[child + 1])) ++child;
            if (!before(s, heap_[child])) break;
            heap_[at] = heap_[child];
            at = child;
        }
        heap_[at] = s;
    }

    std::vector<std::uint32_t> rows_in_order() {
        std::sort(heap_.begin(), heap_.begin() + static_cast<std::ptrdiff_t>(size_), before);
        std::vector<std::uint32_t> out(size_);
        for (std::size_t i = 0; i < size_; ++i) out[i] = heap_[i].row;
        return out;
    }

private:
    std::uint32_t m_;
    std::size_t size_ = 0;
    std::array<Scored, 256> heap_;
};

// Tree searches for more rows than this take the plain path.
constexpr std::uint32_t kMaxTreeShortlist = 256;  // NearestRows's capacity

// ((e0^2 + e1^2) + e2^2) + e3^2: the same value as accumulating from 0.0.
inline double distance(double t0, double t1, double t2, double t3, double c0, double c1, double c2, double c3) {
    const double e0 = t0 - c0;
    const double e1 = t1 - c1;
    const double e2 = t2 - c2;
    const double e3 = t3 - c3;
    return e0 * e0 + e1 * e1 + e2 * e2 + e3 * e3;
}

constexpr std::uint32_t kLeafRows = 32;
constexpr std::uint32_t kLeaves = kAdpcmVqRows / kLeafRows;  // 128, at depth 7
constexpr std::uint32_t kNodes = 2 * kLeaves;                // heap numbering 1..255

constexpr double coefficient(std::uint32_t row, std::uint32_t j) {
    return kAdpcmVqTable[row * kAdpcmVqOrder + j] / kAdpcmVqQ13Scale;
}
constexpr std::int32_t entry(std::uint32_t row, std::uint32_t j) { return kAdpcmVqTable[row * kAdpcmVqOrder + j]; }

// The built-in codebook as a k-d tree: the root holds all rows; every node's
// rows are split at the median of the coefficient with the widest spread
// into its children 2n (lower half) and 2n + 1, down to leaves of 32 rows.
// Rows are stored leaf by leaf, coefficients column by column; every node
// keeps its box (smallest and largest value of each coefficient).
struct KdTree {
    std::array<std::array<double, kAdpcmVqRows>, kAdpcmVqOrder> c{};  // c[j][slot]
    std::array<std::uint16_t, kAdpcmVqRows> row{};                    // row of each slot
    std::array<std::array<double, kNodes>, kAdpcmVqOrder> lo{}, hi{};
    std::array<std::uint8_t, kNodes> split_dim{};
    std::array<double, kNodes> split_value{};  // smallest coefficient of the upper half
};

KdTree build_kd_tree() {
    KdTree tree;
    std::array<std::uint16_t, kAdpcmVqRows> order{};
    for (std::uint32_t r = 0; r < kAdpcmVqRows; ++r) order[r] = static_cast<std::uint16_t>(r);
    std::array<std::int32_t, kAdpcmVqRows> keys{};
    for (std::uint32_t node = 1, size = kAdpcmVqRows; size > kLeafRows; size /= 2) {
        for (std::uint32_t begin = 0; begin < kAdpcmVqRows; begin += size, ++node) {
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
            tree.split_dim[node] = static_cast<std::uint8_t>(widest);
            tree.split_value[node] = coefficient(order[begin + size / 2], widest);
        }
    }
    for (std::uint32_t slot = 0; slot < kAdpcmVqRows; ++slot) {
        tree.row[slot] = order[slot];
        for (std::uint32_t j = 0; j < kAdpcmVqOrder; ++j) tree.c[j][slot] = coefficient(order[slot], j);
    }
    for (std::uint32_t node = kNodes - 1; node >= 1; --node) {
        for (std::uint32_t j = 0; j < kAdpcmVqOrder; ++j) {
            if (node >= kLeaves) {
                const std::uint32_t begin = (node - kLeaves) * kLeafRows;
                double lo = tree.c[j][begin], hi = lo;
                for (std::uint32_t i = begin; i < begin + kLeafRows; ++i) {
                    lo = std::min(lo, tree.c[j][i]);
                    hi = std::max(hi, tree.c[j][i]);
                }
                tree.lo[j][node] = lo;
                tree.hi[j][node] = hi;
            } else {
                tree.lo[j][node] = std::min(tree.lo[j][2 * node], tree.lo[j][2 * node + 1]);
                tree.hi[j][node] = std::max(tree.hi[j][2 * node], tree.hi[j][2 * node + 1]);
            }
        }
    }
    return tree;
}

// Built on first use: a pure function of the constant codebook, never
// changed afterwards (thread-safe static initialisation).
const KdTree& kd_tree() {
    static const KdTree tree = build_kd_tree();
    return tree;
}

// A lower bound of the distance of every row in a node's box. For a
// coefficient c in [lo, hi], |t - c| rounds to at least
// b = max(lo - t, 0) + max(t - hi, 0) rounded (rounding is monotonic, and at
// most one of the two terms is not 0); squaring and summing in the same order
// keep the inequality, so the bound holds for the computed distances, not only
// for the exact ones.
double node_bound(const KdTree& tree, const std::array<double, 4>& t, std::uint32_t node) {
    double b[kAdpcmVqOrder];
    for (std::uint32_t j = 0; j < kAdpcmVqOrder; ++j) {
        const double below = tree.lo[j][node] - t[j];
        const double above = t[j] - tree.hi[j][node];
        b[j] = (below > 0.0 ? below : 0.0) + (above > 0.0 ? above : 0.0);
    }
    return b[0] * b[0] + b[1] * b[1] + b[2] * b[2] + b[3] * b[3];
}

// Each row's distance into d, and a mask of the rows whose distance is at
// most `limit` (bit i for row begin + i).
std::uint32_t leaf_distances(const KdTree& tree, const std::array<double, 4>& t, std::uint32_t begin, double limit,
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
__attribute__((target("avx2"))) std::uint32_t leaf_distances_avx2(const KdTree& tree, const std::array<double, 4>& t,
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
void visit_leaf(const KdTree& tree, const std::array<double, 4>& t, std::uint32_t leaf, NearestRows& nearest) {
    static const bool avx2 = platform::cpu_has_avx2();
    const std::uint32_t begin = leaf * kLeafRows;
    const double limit = nearest.full() ? nearest.worst() : std::numeric_limits<double>::infinity();
    double d[kLeafRows];
    std::uint32_t within = avx2 ? leaf_distances_avx2(tree, t, begin, limit, d) : leaf_distances(tree, t, begin, limit, d);
    while (within != 0) {
        const auto i = static_cast<std::uint32_t>(__builtin_ctz(within));
        within &= within - 1;
        if (!nearest.full() || d[i] <= nearest.worst()) nearest.offer(d[i], tree.row[begin + i]);
    }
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
    if (m == 0) return {};
    if (m > kMaxTreeShortlist) return nearest_vq_rows(target, kAdpcmVqTable.data(), kAdpcmVqRows, m);
    const KdTree& tree = kd_tree();
    NearestRows nearest(m);
    // Depth first, the child on the target's side of the split first. A node
    // whose box lies farther than the m-th distance so far holds no row that
    // could enter (at an equal distance a row might still win on its index,
    // so equality is visited).
    std::uint32_t stack[2 * 9];
    std::uint32_t depth = 0;
    stack[depth++] = 1;
    while (depth > 0) {
        const std::uint32_t node = stack[--depth];
        if (nearest.full() && node_bound(tree, target, node) > nearest.worst()) continue;
        if (node >= kLeaves) {
            visit_leaf(tree, target, node - kLeaves, nearest);
            continue;
        }
        const bool upper_first = target[tree.split_dim[node]] >= tree.split_value[node];
        stack[depth++] = upper_first ? 2 * node : 2 * node + 1;  // far child, popped second
        stack[depth++] = upper_first ? 2 * node + 1 : 2 * node;
    }
    return nearest.rows_in_order();
}

}  // namespace tq::dts
