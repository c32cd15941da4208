#include "ac3/alloc/bit_allocation.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "ac3/alloc/bit_allocation_tables.h"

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

int logadd(int a, int b) {
    const int c = a - b;
    const int address = std::min(std::abs(c) >> 1, 255);
    return c >= 0 ? a + k_latab[address] : b + k_latab[address];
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

// Runs the allocation and hands each bap of start..end-1 to store(bin, bap);
// with both SNR offsets 0 nothing is stored (every bap is 0).
template <class Store>
void allocate(std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
              const BitAllocParams& p, const LeakStart& leak, Store&& store) {
    if (p.csnroffst == 0 && p.fsnroffst == 0) return;

    const int sdecay = k_slowdec[p.sdcycod];
    const int fdecay = k_fastdec[p.fdcycod];
    const int sgain = k_slowgain[p.sgaincod];
    const int dbknee = k_dbpbtab[p.dbpbcod];
    const int floor = k_floortab[p.floorcod];
    const int fgain = k_fastgain[p.fgaincod];
    const int snroffset = (((p.csnroffst - 15) << 4) + p.fsnroffst) << 2;
    const auto& mask_of = masktab();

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
    std::array<int, 50> mask{};
    for (int bin = bndstrt; bin < bndend; ++bin) {
        if (bndpsd[bin] < dbknee) excite[bin] += (dbknee - bndpsd[bin]) >> 2;
        mask[bin] = std::max(excite[bin], k_hth48[bin]);
    }

    // Allocation.
    {
        std::uint32_t i = start;
        unsigned j = mask_of[start];
        std::uint32_t lastbin = 0;
        do {
            lastbin = std::min<std::uint32_t>(k_bndtab[j] + k_bndsz[j], end);
            int m = mask[j] - snroffset - floor;
            if (m < 0) m = 0;
            m &= 0x1fe0;
            m += floor;
            for (; i < lastbin; ++i) {
                const int address = std::clamp((psd[i] - m) >> 5, 0, 63);
                store(i, k_baptab[address]);
            }
            ++j;
        } while (end > lastbin);
    }
}

}  // namespace

BitAllocParams encoder_bit_alloc_params(std::uint8_t csnroffst, std::uint8_t fsnroffst) {
    BitAllocParams p;
    p.csnroffst = csnroffst;
    p.fsnroffst = fsnroffst;
    return p;
}

std::vector<std::uint8_t> compute_bap(std::span<const std::uint8_t> exponents, std::uint32_t start,
                                      std::uint32_t end, const BitAllocParams& params) {
    check_inputs(exponents, start, end, params);
    std::vector<std::uint8_t> bap(exponents.size(), 0);
    allocate(exponents, start, end, params, LeakStart{}, [&](std::uint32_t bin, std::uint8_t b) { bap[bin] = b; });
    return bap;
}

BapHistogram compute_bap_histogram(std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
                                   const BitAllocParams& params) {
    check_inputs(exponents, start, end, params);
    BapHistogram histogram{};
    if (params.csnroffst == 0 && params.fsnroffst == 0) histogram[0] = end - start;
    allocate(exponents, start, end, params, LeakStart{}, [&](std::uint32_t, std::uint8_t b) { ++histogram[b]; });
    return histogram;
}

std::vector<std::uint8_t> compute_bap_coupled(std::span<const std::uint8_t> exponents, std::uint32_t start,
                                              std::uint32_t end, const BitAllocParams& params,
                                              std::uint8_t fast_leak, std::uint8_t slow_leak) {
    if (fast_leak > 7 || slow_leak > 7) throw std::runtime_error("invalid coupling leak parameter");
    check_inputs(exponents, start, end, params);
    std::vector<std::uint8_t> bap(exponents.size(), 0);
    allocate(exponents, start, end, params,
             LeakStart{true, (int(fast_leak) << 8) + 768, (int(slow_leak) << 8) + 768},
             [&](std::uint32_t bin, std::uint8_t b) { bap[bin] = b; });
    return bap;
}

}  // namespace tq::ac3
