/*
 * Runs A/52's parametric bit allocation over a table set. embedded_a52_tables builds the tables
 * once from the k_ arrays and fills masktab through derive_masktab, which a52_bap needs before it
 * reads masktab. a52_bap turns one channel's exponents into power densities, sums them per band
 * with logadd, and spreads an excitation with fast and slow leaks, using calc_lowcomp below band
 * 22 when the channel starts at band 0. It then raises the excitation to the hearing threshold,
 * shifts it by any delta segments, offsets it by the SNR and floor values, and looks up each
 * coefficient's bap in baptab.
 */
#include "ac3/testing/a52_bit_allocation.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "ac3/alloc/bit_allocation_tables.h"

namespace tq::ac3::test {
namespace {

template <typename Array>
std::vector<int> ints(const Array& a) {
    // Copies the array's elements into an int vector, whatever their element type.
    return std::vector<int>(a.begin(), a.end());
}

// Adds two values in the log domain: the larger plus a latab correction indexed by half their
// distance, capped at 255. For example, a = 1000 and b = 990 give c = 10, address 5 and a result
// of 1000 + latab[5].
int logadd(const A52Tables& t, int a, int b) {
    const int c = a - b;
    const int address = std::min(std::abs(c) >> 1, 255);
    return (c >= 0 ? a : b) + t.latab[static_cast<std::size_t>(address)];
}

// Updates the compensation `a` from two neighbouring band powers. Below band 7, a rise of exactly
// 256 sets it to 384; below band 20 such a rise sets it to 320; in both ranges a fall lowers it by
// 64, not below 0, and any other step leaves it unchanged. From band 20 on it drops by 128 per
// call, not below 0.
int calc_lowcomp(int a, int b0, int b1, int bin) {
    if (bin < 7) {
        if (b0 + 256 == b1) a = 384;
        else if (b0 > b1) a = std::max(0, a - 64);
    } else if (bin < 20) {
        if (b0 + 256 == b1) a = 320;
        else if (b0 > b1) a = std::max(0, a - 64);
    } else {
        a = std::max(0, a - 128);
    }
    return a;
}

}  // namespace

// Coefficient k of bndtab[b]..bndtab[b] + bndsz[b] - 1 gets band b. Coefficients from 256 on are
// dropped, and coefficients no band covers keep band 0.
void derive_masktab(A52Tables& t) {
    t.masktab.assign(256, 0);
    for (std::size_t b = 0; b < t.bndtab.size(); ++b) {
        for (int k = t.bndtab[b]; k < t.bndtab[b] + t.bndsz[b] && k < 256; ++k) t.masktab[static_cast<std::size_t>(k)] = static_cast<int>(b);
    }
}

const A52Tables& embedded_a52_tables() {
    // Built on the first call only; the initialiser list follows A52Tables' field order, leaving
    // masktab empty until derive_masktab fills it.
    static const A52Tables tables = [] {
        A52Tables t{ints(k_slowdec), ints(k_fastdec), ints(k_slowgain), ints(k_dbpbtab), ints(k_floortab),
                    ints(k_fastgain), ints(k_bndtab), ints(k_bndsz), ints(k_latab), ints(k_hth48),
                    ints(k_baptab), {}};
        derive_masktab(t);
        return t;
    }();
    return tables;
}

std::vector<std::uint8_t> a52_bap(const A52Tables& t, std::span<const std::uint8_t> exp, int start, int end,
                                  const BitAllocParams& prm, bool coupled, int cplfleak, int cplsleak,
                                  const A52DeltaSegments* delta) {
    std::vector<std::uint8_t> bap(exp.size(), 0);
    // The result is as long as `exp`, with 0 outside start..end - 1; `end` may not pass exp.size()
    // or 253.
    if (!(start < end) || static_cast<std::size_t>(end) > exp.size() || end > 253) {
        throw std::runtime_error("A/52 allocation: bad coefficient range");
    }
    // With both SNR offsets at 0, every bap stays 0.
    if (prm.csnroffst == 0 && prm.fsnroffst == 0) return bap;
    const int sdecay = t.slowdec[prm.sdcycod], fdecay = t.fastdec[prm.fdcycod];
    const int sgain = t.slowgain[prm.sgaincod], dbknee = t.dbpbtab[prm.dbpbcod];
    const int floor = t.floortab[prm.floorcod], fgain = t.fastgain[prm.fgaincod];
    // For example, csnroffst 15 with fsnroffst 0 gives 0; csnroffst 16 with fsnroffst 2 gives ((1
    // << 4) + 2) << 2 = 72.
    const int snroffset = (((prm.csnroffst - 15) << 4) + prm.fsnroffst) << 2;
    int psd[256] = {}, bndpsd[50] = {}, excite[50] = {}, mask[50] = {};
    // Exponent 0 gives 3072, and each step down lowers it by 128, so exponent 24 gives 0.
    for (int bin = start; bin < end; ++bin) psd[bin] = 3072 - (exp[static_cast<std::size_t>(bin)] << 7);
    int j = start, k = t.masktab[static_cast<std::size_t>(start)], lastbin;
    // Each pass covers one band, clipped at `end`: it copies the band's first density, then
    // log-adds the rest of the band.
    do {
        lastbin = std::min(t.bndtab[static_cast<std::size_t>(k)] + t.bndsz[static_cast<std::size_t>(k)], end);
        bndpsd[k] = psd[j++];
        for (int i = j; i < lastbin; ++i) bndpsd[k] = logadd(t, bndpsd[k], psd[j++]);
        ++k;
    } while (end > lastbin);
    const int bndstrt = t.masktab[static_cast<std::size_t>(start)];
    const int bndend = t.masktab[static_cast<std::size_t>(end - 1)] + 1;
    int fastleak = 0, slowleak = 0, begin;
    // A channel starting at band 0 gets low-frequency compensation. Bands 0 and 1 use the fast
    // gain only, then bands 2..6 run until the spectrum stops falling.
    if (bndstrt == 0) {
        int lowcomp = calc_lowcomp(0, bndpsd[0], bndpsd[1], 0);
        excite[0] = bndpsd[0] - fgain - lowcomp;
        lowcomp = calc_lowcomp(lowcomp, bndpsd[1], bndpsd[2], 1);
        excite[1] = bndpsd[1] - fgain - lowcomp;
        begin = 7;
        for (int bin = 2; bin < 7; ++bin) {
            // When bndend is 7, band 7 lies past the channel, so band 6 skips both the
            // compensation update and the rise test.
            if (bndend != 7 || bin != 6) lowcomp = calc_lowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak = bndpsd[bin] - fgain;
            slowleak = bndpsd[bin] - sgain;
            excite[bin] = fastleak - lowcomp;
            // At the first band whose next band is no weaker, the leaky loop below takes over from
            // the band after it; otherwise it starts at 7.
            if ((bndend != 7 || bin != 6) && bndpsd[bin] <= bndpsd[bin + 1]) {
                begin = bin + 1;
                break;
            }
        }
        for (int bin = begin; bin < std::min(bndend, 22); ++bin) {
            if (bndend != 7 || bin != 6) lowcomp = calc_lowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
            slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
            excite[bin] = std::max(fastleak - lowcomp, slowleak);
        }
        begin = 22;
    } else {
        begin = bndstrt;
        if (coupled) {
            // A channel starting above band 0 starts its leaks from its codes when coupled,
            // otherwise from 0. For example, cplfleak 2 gives (2 << 8) + 768 = 1280.
            fastleak = (cplfleak << 8) + 768;
            slowleak = (cplsleak << 8) + 768;
        }
    }
    // From band 22, or from bndstrt, no compensation applies, and the excitation is the larger
    // leak.
    for (int bin = begin; bin < bndend; ++bin) {
        fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
        slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
        excite[bin] = std::max(fastleak, slowleak);
    }
    for (int bin = bndstrt; bin < bndend; ++bin) {
        // Below dbknee, the excitation rises by a quarter of the shortfall; the mask is then at
        // least the hearing threshold.
        if (bndpsd[bin] < dbknee) excite[bin] += (dbknee - bndpsd[bin]) >> 2;
        mask[bin] = std::max(excite[bin], t.hth[static_cast<std::size_t>(bin)]);
    }
    if (delta != nullptr) {
        int band = 0;
        for (std::size_t seg = 0; seg < delta->offset.size(); ++seg) {
            band += delta->offset[seg];
            // A ba of 0..3 lowers the mask by 4..1 steps of 128, and a ba of 4..7 raises it by
            // 1..4 steps. For example, ba 5 gives +256 and ba 2 gives -256. Offsets add up from
            // band 0, and each segment covers `length` bands.
            const int step = delta->ba[seg] >= 4 ? (delta->ba[seg] - 3) << 7 : (delta->ba[seg] - 4) << 7;
            for (int n = 0; n < delta->length[seg]; ++n) {
                if (band >= 50) throw std::runtime_error("A/52 allocation: delta past the last band");
                mask[band++] += step;
            }
        }
    }
    int i = start;
    j = t.masktab[static_cast<std::size_t>(start)];
    do {
        lastbin = std::min(t.bndtab[static_cast<std::size_t>(j)] + t.bndsz[static_cast<std::size_t>(j)], end);
        // Per band, the SNR offset and the floor are taken off, the result is held at 0 or above,
        // masked with 0x1fe0 (which clears its low five bits), and the floor is added back.
        mask[j] -= snroffset;
        mask[j] -= floor;
        if (mask[j] < 0) mask[j] = 0;
        mask[j] &= 0x1fe0;
        mask[j] += floor;
        for (; i < lastbin; ++i) {
            // The address is the density above the mask over 32, clamped to 0..63. For example,
            // psd 2000 against a mask of 1000 gives 31.
            bap[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(t.baptab[static_cast<std::size_t>(std::clamp((psd[i] - mask[j]) >> 5, 0, 63))]);
        }
        ++j;
    } while (end > lastbin);
    return bap;
}

}  // namespace tq::ac3::test
