// The A/52 parametric bit allocation at 48 kHz: from a channel's exponents and
// the allocation codes to one bap (bit allocation pointer) per coefficient,
// exactly as a decoder computes it. No delta bit allocation.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ac3/analysis/mdct.h"
#include "ac3/bitstream/bit_allocation_codes.h"

namespace tq::ac3 {

struct BitAllocParams {
    std::uint8_t sdcycod = kSdcycod;    // 0..3
    std::uint8_t fdcycod = kFdcycod;    // 0..3
    std::uint8_t sgaincod = kSgaincod;  // 0..3
    std::uint8_t dbpbcod = kDbpbcod;    // 0..3
    std::uint8_t floorcod = kFloorcod;  // 0..7
    std::uint8_t fgaincod = kFgaincod;  // 0..7
    std::uint8_t csnroffst = 0;  // 0..63
    std::uint8_t fsnroffst = 0;  // 0..15
};

// The encoder's fixed codes with the given SNR offsets.
BitAllocParams encoder_bit_alloc_params(std::uint8_t csnroffst, std::uint8_t fsnroffst);

// baps for coefficients start..end-1 of a full-bandwidth or LFE channel (0
// elsewhere); the result has the exponents' length.
std::vector<std::uint8_t> compute_bap(std::span<const std::uint8_t> exponents, std::uint32_t start,
                                      std::uint32_t end, const BitAllocParams& params);

// The same for the coupling channel, whose leaks start from the A/52 codes
// cplfleak and cplsleak (0..7) and which has no low-frequency compensation.
std::vector<std::uint8_t> compute_bap_coupled(std::span<const std::uint8_t> exponents, std::uint32_t start,
                                              std::uint32_t end, const BitAllocParams& params,
                                              std::uint8_t fast_leak, std::uint8_t slow_leak);

// The part of the allocation no SNR offset changes: each band's masking
// curve (before the offsets and the floor) and the exponents it is compared
// with. Once a channel set has its curve, each pair of SNR offsets costs one
// comparison per coefficient.
struct MaskingCurve {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t size = 0;  // length of the exponent vector
    int floor = 0;
    std::array<int, 50> mask{};
    std::array<std::uint8_t, 256> exponents{};
};

// Curves for compute_bap and compute_bap_coupled; the SNR offsets of
// `params` are not used.
MaskingCurve compute_masking_curve(std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
                                   const BitAllocParams& params);
// The same with another threshold in quiet than A/52's (psd units per band).
MaskingCurve compute_masking_curve(std::span<const std::uint8_t> exponents, std::uint32_t start, std::uint32_t end,
                                   const BitAllocParams& params, const std::array<std::int32_t, 50>& threshold_in_quiet);
MaskingCurve compute_masking_curve_coupled(std::span<const std::uint8_t> exponents, std::uint32_t start,
                                           std::uint32_t end, const BitAllocParams& params, std::uint8_t fast_leak,
                                           std::uint8_t slow_leak);

// The baps of a curve at the given SNR offsets (csnroffst 0..63, fsnroffst
// 0..15), with the exponents' length.
std::vector<std::uint8_t> bap_from_curve(const MaskingCurve& curve, std::uint8_t csnroffst, std::uint8_t fsnroffst);
// The same into the first `curve.size` entries of `bap` (at least that long):
// plainly or in AVX2 (the transforms' DctKernel; the same baps either way),
// the processor choosing for the first.
void bap_from_curve(const MaskingCurve& curve, std::uint8_t csnroffst, std::uint8_t fsnroffst,
                    std::span<std::uint8_t> bap);
void bap_from_curve(const MaskingCurve& curve, std::uint8_t csnroffst, std::uint8_t fsnroffst,
                    std::span<std::uint8_t> bap, DctKernel kernel);

// A curve's exponents counted band by band. Within a band every coefficient
// of one exponent gets the same bap at any SNR offsets, so a tally from the
// counts costs a step per distinct exponent of each band instead of a step
// per coefficient, and stops at the band's first exponent whose bap is 0:
// the SNR fit, which tallies the same curves at many offsets, counts them
// once when the frame's allocation is made. The same entries also stand in
// rows of eight, each with its band's mask, for AVX2 to tally eight at once.
class BandExponentCounts {
public:
    explicit BandExponentCounts(const MaskingCurve& curve);

private:
    friend class MantissaTally;
    int floor_ = 0;
    std::uint32_t first_band_ = 0;
    std::uint32_t end_band_ = 0;
    std::array<int, 50> mask_{};
    // Band j's distinct exponents, smallest first, and how many coefficients
    // hold each: entries band_begin_[j] .. band_begin_[j + 1] - 1.
    std::array<std::uint16_t, 51> band_begin_{};
    // Per entry: its band's mask less the floor, four times its exponent (a
    // step of the bap table address) and its count, the rows past the last
    // entry counting nothing. `rows_` false where a mask does not fit 16 bits.
    std::array<std::int16_t, 256> entry_mask_{};
    std::array<std::int16_t, 256> entry_step_{};
    std::array<std::int16_t, 256> entry_count_{};
    bool rows_ = true;
};

// The mantissa bits of a set of baps, gathered without storing them: the
// bits of the ungrouped baps and the counts of baps 1, 2 and 4, whose groups
// run across the channels of a block. Holds up to 4095 coefficients.
class MantissaTally {
public:
    void add(const MaskingCurve& curve, std::uint8_t csnroffst, std::uint8_t fsnroffst);
    void add(const MaskingCurve& curve, std::uint8_t csnroffst, std::uint8_t fsnroffst, DctKernel kernel);
    // The same count from the curve's exponents counted by band: plainly or
    // in AVX2 (the transforms' DctKernel; the same integers either way), the
    // processor choosing for the first.
    void add(const BandExponentCounts& counts, std::uint8_t csnroffst, std::uint8_t fsnroffst);
    void add(const BandExponentCounts& counts, std::uint8_t csnroffst, std::uint8_t fsnroffst, DctKernel kernel);
    MantissaTally& operator+=(const MantissaTally& other) {
        packed_ += other.packed_;
        return *this;
    }
    std::uint32_t bits() const;
    bool operator==(const MantissaTally&) const = default;

private:
    // Ungrouped bits, then the counts of bap 1, 2 and 4, 16 bits each.
    std::uint64_t packed_ = 0;
};

}  // namespace tq::ac3
