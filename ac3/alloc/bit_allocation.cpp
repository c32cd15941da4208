#include "ac3/alloc/bit_allocation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "ac3/alloc/bit_allocation_tables.h"
#include "ac3/alloc/mantissa_quantizer.h"

#include <immintrin.h>

namespace tq::ac3 {
namespace {

// Band of every bin (0..252), from the banding structure.
const std::array<std::uint8_t, 256>& masktab() {
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (unsigned band = 0; band < k_bndtab.size(); ++band) {
            for (unsigned bin = k_bndtab[band]; bin < unsigned(k_bndtab[band]) + k_bndsz[band]; ++bin) {
                t[bin] = static_cast<std::uint8_t>(band);
            }
        }
        return t;
    }();
    return table;
}

// The log-addition term by the difference c = a - b of its operands, at
// c + 512; 0 from |c| = 511 on (the table's last entries), so every larger
// difference reads the last entry.
constexpr std::array<std::uint8_t, 1025> k_latab_by_difference = [] {
    std::array<std::uint8_t, 1025> t{};
    for (int c = -512; c <= 512; ++c) t[c + 512] = k_latab[std::min((c < 0 ? -c : c) >> 1, 255)];
    return t;
}();

// max(a, b) + latab[min(|a - b| >> 1, 255)]
int logadd(int a, int b) {
    const unsigned index = std::min(static_cast<unsigned>(a - b + 512), 1024u);
    return std::max(a, b) + k_latab_by_difference[index];
}

int calc_lowcomp(int a, int b0, int b1, int bin) {
    if (bin < 7) {
        if (b0 + 256 == b1) return 384;
        if (b0 > b1) return std::max(0, a - 64);
        return a;
    }
    if (bin < 20) {
        if (b0 + 256 == b1) return 320;
        if (b0 > b1) return std::max(0, a - 64);
        return a;
    }
    return std::max(0, a - 128);
}

void check_inputs(std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
                  const BitAllocParams& p) {
    if (!(start < end) || end > exponents.size() || end > 253) {
        throw std::runtime_error("invalid bit-allocation mantissa range");
    }
    if (p.sdcycod > 3 || p.fdcycod > 3 || p.sgaincod > 3 || p.dbpbcod > 3 || p.floorcod > 7 || p.fgaincod > 7 ||
        p.csnroffst > 63 || p.fsnroffst > 15) {
        throw std::runtime_error("invalid bit-allocation parameter");
    }
}

// Leak start values of the coupling channel; `coupled` false for the others.
struct LeakStart {
    bool coupled = false;
    int fast = 0;
    int slow = 0;
};

LeakStart coupling_leaks(std::uint8_t fast_leak, std::uint8_t slow_leak) {
    if (fast_leak > 7 || slow_leak > 7) throw std::runtime_error("invalid coupling leak parameter");
    return {true, (int(fast_leak) << 8) + 768, (int(slow_leak) << 8) + 768};
}

// The PSD of each coefficient, integrated into bands, the excitation and the
// masking curve of each band.
MaskingCurve masking_curve(std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
                           const BitAllocParams& p, const LeakStart& leak, const std::array<std::int32_t, 50>& hth) {
    check_inputs(exponents, start, end, p);
    const int sdecay = k_slowdec[p.sdcycod];
    const int fdecay = k_fastdec[p.fdcycod];
    const int sgain = k_slowgain[p.sgaincod];
    const int dbknee = k_dbpbtab[p.dbpbcod];
    const int fgain = k_fastgain[p.fgaincod];
    const auto& mask_of = masktab();

    MaskingCurve curve;
    curve.start = start;
    curve.end = end;
    curve.size = static_cast<std::uint32_t>(exponents.size());
    curve.floor = k_floortab[p.floorcod];
    std::copy(exponents.begin() + start, exponents.begin() + end, curve.exponents.begin() + start);

    std::array<int, 256> psd{};
    for (std::uint32_t bin = start; bin < end; ++bin) psd[bin] = 3072 - (int(exponents[bin]) << 7);

    // Integration of the psd into the bands.
    std::array<int, 50> bndpsd{};
    {
        std::uint32_t j = start;
        unsigned k = mask_of[start];
        std::uint32_t lastbin = 0;
        do {
            lastbin = std::min<std::uint32_t>(k_bndtab[k] + k_bndsz[k], end);
            bndpsd[k] = psd[j];
            ++j;
            for (; j < lastbin; ++j) bndpsd[k] = logadd(bndpsd[k], psd[j]);
            ++k;
        } while (end > lastbin);
    }

    // Excitation.
    const int bndstrt = mask_of[start];
    const int bndend = mask_of[end - 1] + 1;
    std::array<int, 50> excite{};
    int fastleak = 0;
    int slowleak = 0;
    int begin = 0;
    if (!leak.coupled && bndstrt == 0) {
        const bool lfe_range = bndend == 7;
        int lowcomp = 0;
        lowcomp = calc_lowcomp(lowcomp, bndpsd[0], bndpsd[1], 0);
        excite[0] = bndpsd[0] - fgain - lowcomp;
        lowcomp = calc_lowcomp(lowcomp, bndpsd[1], bndpsd[2], 1);
        excite[1] = bndpsd[1] - fgain - lowcomp;
        begin = 7;
        for (int bin = 2; bin < 7; ++bin) {
            if (!lfe_range || bin != 6) lowcomp = calc_lowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak = bndpsd[bin] - fgain;
            slowleak = bndpsd[bin] - sgain;
            excite[bin] = fastleak - lowcomp;
            if (!lfe_range || bin != 6) {
                if (bndpsd[bin] <= bndpsd[bin + 1]) {
                    begin = bin + 1;
                    break;
                }
            }
        }
        for (int bin = begin; bin < std::min(bndend, 22); ++bin) {
            if (!lfe_range || bin != 6) lowcomp = calc_lowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak -= fdecay;
            fastleak = std::max(fastleak, bndpsd[bin] - fgain);
            slowleak -= sdecay;
            slowleak = std::max(slowleak, bndpsd[bin] - sgain);
            excite[bin] = std::max(fastleak - lowcomp, slowleak);
        }
        begin = 22;
    } else {
        begin = bndstrt;
        if (leak.coupled) {
            fastleak = leak.fast;
            slowleak = leak.slow;
        }
    }
    for (int bin = begin; bin < bndend; ++bin) {
        fastleak -= fdecay;
        fastleak = std::max(fastleak, bndpsd[bin] - fgain);
        slowleak -= sdecay;
        slowleak = std::max(slowleak, bndpsd[bin] - sgain);
        excite[bin] = std::max(fastleak, slowleak);
    }

    // Masking curve.
    for (int bin = bndstrt; bin < bndend; ++bin) {
        if (bndpsd[bin] < dbknee) excite[bin] += (dbknee - bndpsd[bin]) >> 2;
        curve.mask[bin] = std::max(excite[bin], hth[bin]);
    }
    return curve;
}

void check_snr_offsets(std::uint8_t csnroffst, std::uint8_t fsnroffst) {
    if (csnroffst > 63 || fsnroffst > 15) throw std::runtime_error("invalid bit-allocation parameter");
}

int snr_offset(std::uint8_t csnroffst, std::uint8_t fsnroffst) {
    return (((csnroffst - 15) << 4) + fsnroffst) << 2;
}

// The bap table address of an exponent e in a band is base - 4 e, clamped to
// 0..63: with psd = 3072 - 128 e, (psd - m) >> 5 is ((3072 - m) >> 5) - 4 e,
// m the band's offset mask.
int band_address_base(int mask, int snroffset, int floor) {
    int m = mask - snroffset - floor;
    if (m < 0) m = 0;
    m &= 0x1fe0;
    m += floor;
    return (3072 - m) >> 5;
}

// Hands the bap table address (0..63) of each coefficient start..end-1 to
// visit(bin, address); with both SNR offsets 0 nothing is visited (every bap
// is 0).
template <class Visit>
void visit_addresses(const MaskingCurve& curve, std::uint8_t csnroffst, std::uint8_t fsnroffst, Visit&& visit) {
    check_snr_offsets(csnroffst, fsnroffst);
    if (csnroffst == 0 && fsnroffst == 0) return;
    const int snroffset = snr_offset(csnroffst, fsnroffst);
    const auto& mask_of = masktab();
    const std::uint8_t* exponents = curve.exponents.data();
    std::uint32_t i = curve.start;
    unsigned j = mask_of[curve.start];
    std::uint32_t lastbin = 0;
    do {
        lastbin = std::min<std::uint32_t>(k_bndtab[j] + k_bndsz[j], curve.end);
        const int base = band_address_base(curve.mask[j], snroffset, curve.floor);
        for (; i < lastbin; ++i) visit(i, std::clamp(base - 4 * int(exponents[i]), 0, 63));
        ++j;
    } while (curve.end > lastbin);
}

// What one coefficient adds to a tally, by bap table address.
const std::array<std::uint64_t, 64>& tally_of_address() {
    static const std::array<std::uint64_t, 64> table = [] {
        std::array<std::uint64_t, 64> t{};
        for (unsigned a = 0; a < 64; ++a) {
            const std::uint8_t bap = k_baptab[a];
            t[a] = mantissa_bits_for_bap(bap);
            if (bap == 1) t[a] |= std::uint64_t{1} << 16;
            if (bap == 2) t[a] |= std::uint64_t{1} << 32;
            if (bap == 4) t[a] |= std::uint64_t{1} << 48;
        }
        return t;
    }();
    return table;
}

// tally_of_address split in two 32-bit halves: the ungrouped bits and the
// count of bap 1, then the counts of bap 2 and bap 4 (16 bits each; a curve
// of 253 coefficients fills none of them).
struct TallyHalves {
    std::array<std::int32_t, 64> low{};
    std::array<std::int32_t, 64> high{};
};

const TallyHalves& tally_halves() {
    static const TallyHalves halves = [] {
        TallyHalves h;
        for (unsigned a = 0; a < 64; ++a) {
            h.low[a] = static_cast<std::int32_t>(tally_of_address()[a] & 0xFFFFFFFFu);
            h.high[a] = static_cast<std::int32_t>(tally_of_address()[a] >> 32);
        }
        return h;
    }();
    return halves;
}

// MantissaTally::add over a curve's entries, eight at a time: each entry's
// bap table address from its band's mask (band_address_base, then the
// exponent's steps), clamped to 0..63 (address 0 tallies nothing, as the
// entries a band stops at), its tally read from the table and multiplied by
// its count. Integer sums: the same tally in any order.
[[gnu::target("avx2")]] std::uint64_t tally_rows_avx2(const std::int16_t* mask, const std::int16_t* step,
                                                      const std::int16_t* count, std::uint32_t entries, int snroffset,
                                                      int floor) {
    const TallyHalves& halves = tally_halves();
    const __m256i offset = _mm256_set1_epi32(snroffset);
    const __m256i top = _mm256_set1_epi32(3072 - floor);
    const __m256i coarse = _mm256_set1_epi32(0x1fe0);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i last = _mm256_set1_epi32(63);
    __m256i low = zero, high = zero;
    for (std::uint32_t p = 0; p < entries; p += 8) {
        const __m256i entry_mask = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + p)));
        const __m256i entry_step = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(step + p)));
        const __m256i n = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(count + p)));
        // m = max(mask - offset - floor, 0) & 0x1fe0; base = (3072 - floor - m) >> 5.
        const __m256i m = _mm256_and_si256(_mm256_max_epi32(_mm256_sub_epi32(entry_mask, offset), zero), coarse);
        const __m256i base = _mm256_srai_epi32(_mm256_sub_epi32(top, m), 5);
        const __m256i address = _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(base, entry_step), zero), last);
        low = _mm256_add_epi32(low, _mm256_mullo_epi32(n, _mm256_i32gather_epi32(halves.low.data(), address, 4)));
        high = _mm256_add_epi32(high, _mm256_mullo_epi32(n, _mm256_i32gather_epi32(halves.high.data(), address, 4)));
    }
    alignas(32) std::array<std::uint32_t, 8> l{}, h{};
    _mm256_store_si256(reinterpret_cast<__m256i*>(l.data()), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(h.data()), high);
    std::uint64_t sum = 0;
    for (unsigned i = 0; i < 8; ++i) sum += l[i] + (std::uint64_t{h[i]} << 32);
    return sum;
}

// The bap table address of coefficients i..i+7 of a curve (visit_addresses
// eight at a time): each band's base from `base` (per band), less four
// steps per exponent, clamped to 0..63.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i addresses_avx2(const MaskingCurve& curve,
                                                                          const std::int32_t* band_of,
                                                                          const std::int32_t* base, std::uint32_t i) {
    const __m256i band = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(band_of + i));
    const __m256i exponent =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(curve.exponents.data() + i)));
    const __m256i address =
        _mm256_sub_epi32(_mm256_i32gather_epi32(base, band, 4), _mm256_slli_epi32(exponent, 2));
    return _mm256_min_epi32(_mm256_max_epi32(address, _mm256_setzero_si256()), _mm256_set1_epi32(63));
}

// Band of every bin as 32-bit lanes, and each bap table entry.
struct WideTables {
    std::array<std::int32_t, 256> band_of{};
    std::array<std::int32_t, 64> bap{};
};

const WideTables& wide_tables() {
    static const WideTables t = [] {
        WideTables w;
        for (unsigned bin = 0; bin < 256; ++bin) w.band_of[bin] = masktab()[bin];
        for (unsigned a = 0; a < 64; ++a) w.bap[a] = k_baptab[a];
        return w;
    }();
    return t;
}

// Each band's base address at the offsets (band_address_base).
void band_bases(const MaskingCurve& curve, int snroffset, std::array<std::int32_t, 50>& base) {
    for (unsigned j = 0; j < 50; ++j) base[j] = band_address_base(curve.mask[j], snroffset, curve.floor);
}

// bap_from_curve's visit in AVX2: coefficients start..end-1 eight at a time,
// the rest one by one; the same baps.
[[gnu::target("avx2")]] void baps_avx2(const MaskingCurve& curve, int snroffset, std::uint8_t* bap) {
    const WideTables& t = wide_tables();
    std::array<std::int32_t, 50> base;
    band_bases(curve, snroffset, base);
    std::uint32_t i = curve.start;
    // The low byte of each lane, the two halves' four side by side.
    const __m256i low_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                               12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (; i + 8 <= curve.end; i += 8) {
        const __m256i b = _mm256_i32gather_epi32(t.bap.data(), addresses_avx2(curve, t.band_of.data(), base.data(), i), 4);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(b, low_bytes), _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bap + i), _mm256_castsi256_si128(bytes));
    }
    for (; i < curve.end; ++i) {
        bap[i] = k_baptab[std::clamp(base[masktab()[i]] - 4 * int(curve.exponents[i]), 0, 63)];
    }
}

// A coefficient's tally in one 32-bit lane: its bits (10 bits) and whether
// its bap is 1, 2 or 4 (6 bits each). A lane adds up at most 32
// coefficients (253 over eight lanes), at most 512 bits and 32 of each bap,
// so no field reaches the next.
const std::array<std::int32_t, 64>& lane_tally() {
    static const std::array<std::int32_t, 64> table = [] {
        std::array<std::int32_t, 64> t{};
        for (unsigned a = 0; a < 64; ++a) {
            const std::uint64_t v = tally_of_address()[a];
            t[a] = static_cast<std::int32_t>((v & 0xFFFF) | (v >> 16 & 0xFFFF) << 10 | (v >> 32 & 0xFFFF) << 16 |
                                             (v >> 48 & 0xFFFF) << 22);
        }
        return t;
    }();
    return table;
}

// MantissaTally::add(curve) in AVX2: the tallies of coefficients
// start..end-1 eight at a time, the rest one by one; the same sum.
[[gnu::target("avx2")]] std::uint64_t curve_tally_avx2(const MaskingCurve& curve, int snroffset) {
    const WideTables& t = wide_tables();
    const std::int32_t* tally = lane_tally().data();
    std::array<std::int32_t, 50> base;
    band_bases(curve, snroffset, base);
    std::uint32_t i = curve.start;
    __m256i lanes = _mm256_setzero_si256();
    for (; i + 8 <= curve.end; i += 8) {
        lanes = _mm256_add_epi32(
            lanes, _mm256_i32gather_epi32(tally, addresses_avx2(curve, t.band_of.data(), base.data(), i), 4));
    }
    alignas(32) std::array<std::uint32_t, 8> l{};
    _mm256_store_si256(reinterpret_cast<__m256i*>(l.data()), lanes);
    std::uint64_t sum = 0;
    for (const std::uint32_t v : l) {
        sum += std::uint64_t{v & 0x3FF} | std::uint64_t{v >> 10 & 0x3F} << 16 | std::uint64_t{v >> 16 & 0x3F} << 32 |
               std::uint64_t{v >> 22 & 0x3F} << 48;
    }
    for (; i < curve.end; ++i) {
        sum += tally_of_address()[std::clamp(base[masktab()[i]] - 4 * int(curve.exponents[i]), 0, 63)];
    }
    return sum;
}

// The curves lately made on this thread. A frame asks for the same curve
// many times over (each exponent strategy the plan weighs, then the
// allocation of every coding the switch trial fits, most blocks of which
// send the same exponents in each): a curve made from the same exponents,
// range and codes is taken as it was made.
class RecentCurves {
public:
    struct Key {
        std::uint32_t start = 0, end = 0, size = 0;
        std::array<std::uint8_t, 6> codes{};
        LeakStart leak;
        std::uint64_t hash = 0;
        bool operator==(const Key& o) const {
            return hash == o.hash && start == o.start && end == o.end && size == o.size && codes == o.codes &&
                   leak.coupled == o.leak.coupled && leak.fast == o.leak.fast && leak.slow == o.leak.slow;
        }
    };

    static Key key(std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
                   const BitAllocParams& p, const LeakStart& leak) {
        Key k;
        k.start = start;
        k.end = end;
        k.size = static_cast<std::uint32_t>(exponents.size());
        k.codes = {p.sdcycod, p.fdcycod, p.sgaincod, p.dbpbcod, p.floorcod, p.fgaincod};
        k.leak = leak;
        std::uint64_t h = 0x6A09E667F3BCC909ull;
        std::uint32_t i = start;
        for (; i + 8 <= end; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, exponents.data() + i, sizeof word);
            h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        }
        for (; i < end; ++i) h = (h ^ exponents[i]) * 0x100000001B3ull;
        k.hash = h;
        return k;
    }

    const MaskingCurve* find(const Key& k, std::span<const std::uint8_t> exponents) const {
        for (std::size_t i = 0; i < held_; ++i) {
            if (keys_[i] == k && std::equal(exponents.begin() + k.start, exponents.begin() + k.end,
                                            curves_[i].exponents.begin() + k.start)) {
                return &curves_[i];
            }
        }
        return nullptr;
    }

    void keep(const Key& k, const MaskingCurve& curve) {
        keys_[next_] = k;
        curves_[next_] = curve;
        next_ = (next_ + 1) % k_held;
        held_ = std::max(held_, next_ == 0 ? k_held : next_);
    }

private:
    static constexpr std::size_t k_held = 32;
    std::array<Key, k_held> keys_{};
    std::array<MaskingCurve, k_held> curves_{};
    std::size_t next_ = 0, held_ = 0;
};

// masking_curve with A/52's threshold in quiet, taken from the curves lately
// made where it is one of them.
MaskingCurve recent_or_new_curve(std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
                                 const BitAllocParams& p, const LeakStart& leak) {
    check_inputs(exponents, start, end, p);
    thread_local RecentCurves recent;
    const RecentCurves::Key k = RecentCurves::key(exponents, start, end, p, leak);
    if (const MaskingCurve* c = recent.find(k, exponents)) return *c;
    MaskingCurve curve = masking_curve(exponents, start, end, p, leak, k_hth48);
    recent.keep(k, curve);
    return curve;
}

}  // namespace

BitAllocParams encoder_bit_alloc_params(std::uint8_t csnroffst, std::uint8_t fsnroffst) {
    BitAllocParams p;
    p.csnroffst = csnroffst;
    p.fsnroffst = fsnroffst;
    return p;
}

MaskingCurve compute_masking_curve(std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
                                   const BitAllocParams& params) {
    return recent_or_new_curve(exponents, start, end, params, LeakStart{});
}

MaskingCurve compute_masking_curve(std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
                                   const BitAllocParams& params, const std::array<std::int32_t, 50>& threshold_in_quiet) {
    return masking_curve(exponents, start, end, params, LeakStart{}, threshold_in_quiet);
}

MaskingCurve compute_masking_curve_coupled(std::span<const std::uint8_t> exponents, std::uint32_t start,
                                           std::uint32_t end, const BitAllocParams& params, std::uint8_t fast_leak,
                                           std::uint8_t slow_leak) {
    const LeakStart leak = coupling_leaks(fast_leak, slow_leak);
    return recent_or_new_curve(exponents, start, end, params, leak);
}

std::vector<std::uint8_t> bap_from_curve(const MaskingCurve& curve, std::uint8_t csnroffst, std::uint8_t fsnroffst) {
    std::vector<std::uint8_t> bap(curve.size, 0);
    bap_from_curve(curve, csnroffst, fsnroffst, bap);
    return bap;
}

void bap_from_curve(const MaskingCurve& curve, std::uint8_t csnroffst, std::uint8_t fsnroffst,
                    std::span<std::uint8_t> bap) {
    const DctKernel kernel = selected_kernel();
    bap_from_curve(curve, csnroffst, fsnroffst, bap, kernel);
}

void bap_from_curve(const MaskingCurve& curve, std::uint8_t csnroffst, std::uint8_t fsnroffst,
                    std::span<std::uint8_t> bap, DctKernel kernel) {
    if (bap.size() < curve.size) throw std::runtime_error("bap row shorter than the curve");
    std::fill(bap.begin(), bap.begin() + curve.size, std::uint8_t{0});
    if (kernel == DctKernel::avx2) {
        check_snr_offsets(csnroffst, fsnroffst);
        if (csnroffst == 0 && fsnroffst == 0) return;
        baps_avx2(curve, snr_offset(csnroffst, fsnroffst), bap.data());
        return;
    }
    visit_addresses(curve, csnroffst, fsnroffst, [&](std::uint32_t bin, int address) { bap[bin] = k_baptab[address]; });
}

std::vector<std::uint8_t> compute_bap(std::span<const std::uint8_t> exponents, std::uint32_t start,
                                      std::uint32_t end, const BitAllocParams& params) {
    return bap_from_curve(compute_masking_curve(exponents, start, end, params), params.csnroffst, params.fsnroffst);
}

std::vector<std::uint8_t> compute_bap_coupled(std::span<const std::uint8_t> exponents, std::uint32_t start,
                                              std::uint32_t end, const BitAllocParams& params,
                                              std::uint8_t fast_leak, std::uint8_t slow_leak) {
    return bap_from_curve(compute_masking_curve_coupled(exponents, start, end, params, fast_leak, slow_leak),
                          params.csnroffst, params.fsnroffst);
}

void MantissaTally::add(const MaskingCurve& curve, std::uint8_t csnroffst, std::uint8_t fsnroffst) {
    const DctKernel kernel = selected_kernel();
    add(curve, csnroffst, fsnroffst, kernel);
}

void MantissaTally::add(const MaskingCurve& curve, std::uint8_t csnroffst, std::uint8_t fsnroffst, DctKernel kernel) {
    if (kernel == DctKernel::avx2) {
        check_snr_offsets(csnroffst, fsnroffst);
        if (csnroffst == 0 && fsnroffst == 0) return;
        packed_ += curve_tally_avx2(curve, snr_offset(csnroffst, fsnroffst));
        return;
    }
    const auto& tally = tally_of_address();
    std::uint64_t sum = 0;
    visit_addresses(curve, csnroffst, fsnroffst, [&](std::uint32_t, int address) { sum += tally[address]; });
    packed_ += sum;
}

BandExponentCounts::BandExponentCounts(const MaskingCurve& curve) : floor_(curve.floor), mask_(curve.mask) {
    const auto& mask_of = masktab();
    first_band_ = mask_of[curve.start];
    std::uint32_t i = curve.start;
    std::uint32_t j = first_band_;
    std::uint16_t next = 0;
    std::uint32_t lastbin = 0;
    std::array<std::uint8_t, 25> count_of{};
    do {
        lastbin = std::min<std::uint32_t>(k_bndtab[j] + k_bndsz[j], curve.end);
        band_begin_[j] = next;
        const int mask = mask_[j] - floor_;
        rows_ = rows_ && mask >= INT16_MIN && mask <= INT16_MAX;
        if (lastbin == i + 1) {
            // A band of one coefficient (the lowest 28, and a range's last
            // band cut to one): one entry.
            entry_step_[next] = static_cast<std::int16_t>(4 * curve.exponents[i]);
            entry_count_[next] = 1;
            entry_mask_[next] = static_cast<std::int16_t>(mask);
            ++next;
            ++i;
            ++j;
            continue;
        }
        // The band's exponents (0..24 as A/52 codes them) counted by value,
        // the values present marked in a bit set read from the smallest up.
        std::uint32_t present = 0;
        bool beyond_24 = false;
        for (std::uint32_t k = i; k < lastbin; ++k) {
            const std::uint8_t e = curve.exponents[k];
            beyond_24 = beyond_24 || e > 24;
            if (e <= 24) {
                count_of[e] = static_cast<std::uint8_t>((present >> e & 1u) != 0 ? count_of[e] + 1 : 1);
                present |= 1u << e;
            }
        }
        if (!beyond_24) {
            for (; present != 0; present &= present - 1) {
                const auto e = static_cast<std::uint8_t>(std::countr_zero(present));
                entry_step_[next] = static_cast<std::int16_t>(4 * e);
                entry_count_[next] = count_of[e];
                ++next;
            }
            i = lastbin;
        } else {
            // Any other exponent: the band sorted in full (at most 24 values).
            std::array<std::uint8_t, 24> sorted{};
            std::uint32_t n = 0;
            for (; i < lastbin; ++i) {
                const std::uint8_t e = curve.exponents[i];
                std::uint32_t at = n++;
                for (; at > 0 && sorted[at - 1] > e; --at) sorted[at] = sorted[at - 1];
                sorted[at] = e;
            }
            for (std::uint32_t k = 0; k < n; ++k) {
                if (k > 0 && sorted[k] == sorted[k - 1]) {
                    ++entry_count_[next - 1];
                    continue;
                }
                entry_step_[next] = static_cast<std::int16_t>(4 * sorted[k]);
                entry_count_[next] = 1;
                ++next;
            }
        }
        for (std::uint32_t p = band_begin_[j]; p < next; ++p) entry_mask_[p] = static_cast<std::int16_t>(mask);
        ++j;
    } while (curve.end > lastbin);
    end_band_ = j;
    band_begin_[j] = next;
}

void MantissaTally::add(const BandExponentCounts& counts, std::uint8_t csnroffst, std::uint8_t fsnroffst) {
    const DctKernel kernel = selected_kernel();
    add(counts, csnroffst, fsnroffst, kernel);
}

void MantissaTally::add(const BandExponentCounts& counts, std::uint8_t csnroffst, std::uint8_t fsnroffst,
                        DctKernel kernel) {
    check_snr_offsets(csnroffst, fsnroffst);
    if (csnroffst == 0 && fsnroffst == 0) return;
    const int snroffset = snr_offset(csnroffst, fsnroffst);
    if (kernel == DctKernel::avx2 && counts.rows_) {
        packed_ += tally_rows_avx2(counts.entry_mask_.data(), counts.entry_step_.data(), counts.entry_count_.data(),
                                   counts.band_begin_[counts.end_band_], snroffset, counts.floor_);
        return;
    }
    const auto& tally = tally_of_address();
    std::uint64_t sum = 0;
    for (std::uint32_t j = counts.first_band_; j < counts.end_band_; ++j) {
        const int base = band_address_base(counts.mask_[j], snroffset, counts.floor_);
        // Larger exponents get smaller addresses: from the first address 0
        // on, every bap of the band is 0.
        for (std::uint32_t p = counts.band_begin_[j]; p < counts.band_begin_[j + 1]; ++p) {
            const int address = base - counts.entry_step_[p];
            if (address <= 0) break;
            sum += static_cast<std::uint64_t>(counts.entry_count_[p]) * tally[std::min(address, 63)];
        }
    }
    packed_ += sum;
}

std::uint32_t MantissaTally::bits() const {
    const auto field = [this](int shift) { return static_cast<std::uint32_t>((packed_ >> shift) & 0xFFFF); };
    return field(0) + grouped_mantissa_bits(field(16), field(32), field(48));
}

}  // namespace tq::ac3
