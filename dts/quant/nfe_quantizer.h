// The direct ("NFE") scalar quantiser of DTS Core subband samples: choice of
// the bit allocation index (ABITS) and 6-bit scale factor for a block, and the
// quantising and dequantising of samples with it.
//
// Subband samples are on the scale of the QMF analysis (a full-scale PCM
// sample enters the bank as 46340.95). A code c of a block with scale s and
// lossy step size t stands for c x s x t, exactly what a decoder rebuilds.
// Direct codes exist for ABITS 8..26 and take ABITS - 3 bits, two's
// complement: -2^(ABITS-4) .. 2^(ABITS-4) - 1.
#pragma once

#include <cstdint>

#include "dts/quant/rounding.h"

namespace tq::dts {

// The quantiser of one subband block. A silent block (nothing coded) has all
// five fields zero.
struct QuantizerChoice {
    std::uint8_t abits = 0;        // 0, or 8..26 for direct codes
    std::uint8_t scale_index = 0;  // 6-bit scale-factor index 0..62
    double scale = 0.0;            // scale_factor_6bit(scale_index)
    double step = 0.0;             // lossy_step_size(abits)
    double scaled_step = 0.0;      // scale x step: the step in subband units
};

inline constexpr std::uint8_t kMinDirectAbits = 8;
inline constexpr std::uint8_t kMaxDirectAbits = 26;

// Lossy step size of ABITS 0..26 (0.0 for ABITS 0). ABITS 27 or more throws
// std::invalid_argument "invalid DTS lossy ABITS".
double lossy_step_size(std::uint8_t abits);

// 6-bit scale factor of index 0..62. Index 63 or more throws
// std::invalid_argument "invalid DTS 6-bit scale-factor index".
double scale_factor_6bit(std::uint8_t index);

// Builds the full record for ABITS 8..26 (or 0) and scale index 0..62; the
// errors of the two functions above.
QuantizerChoice make_quantizer_choice(std::uint8_t abits, std::uint8_t scale_index);

// The smallest ABITS in min_abits..max_abits and, for it, the smallest scale
// index at which the block's peak |x| fits the largest positive code:
// peak / ((2^(ABITS-4) - 1) x step) <= scale (equality included).
//   - samples: n values (may be null when n is 0).
//   - peak <= 1e-18 (or n == 0): the all-zero choice.
//   - A peak that no ABITS of the range can hold takes max_abits with the
//     largest scale (index 62): its codes clamp and the run goes on, whatever
//     the input.
// Throws std::invalid_argument "null samples" (null with n > 0) and
// "baseline ABITS range must be within 8..26" (min < 8, max > 26, min > max).
QuantizerChoice choose_baseline_quantizer(const double* samples, std::uint32_t n, std::uint8_t min_abits,
                                          std::uint8_t max_abits);

// choose_baseline_quantizer for a block whose largest |x| is `peak` (the same
// choice, for callers that keep a block's peak across many ABITS). Throws the
// ABITS range error of choose_baseline_quantizer.
QuantizerChoice choose_baseline_quantizer_for_peak(double peak, std::uint8_t min_abits, std::uint8_t max_abits);

// The largest |x| of n values, NaN ignored (0 for none), as
// choose_baseline_quantizer measures a block.
double block_peak(const double* samples, std::uint32_t n);

// x / (scale x step) rounded to nearest, ties to even, clamped to the code
// range of the ABITS. ABITS 0 gives 0; a NaN quotient gives 0. ABITS outside
// 8..26 (and not 0) throws std::invalid_argument
// "direct NFE quantizer requires ABITS 8..26".
std::int32_t nfe_quantize(double x, const QuantizerChoice& q);

// code x (scale x step). ABITS 0 gives 0.0. Throws std::invalid_argument
// "direct NFE quantizer requires ABITS 8..26" and, for a code outside the
// range, "quantization index outside DTS NFE range".
double nfe_dequantize(std::int32_t code, const QuantizerChoice& q);

// Mean over the n samples of (x - nfe_dequantize(nfe_quantize(x)))^2, summed
// in sample order; 0.0 when n is 0. Errors as nfe_quantize, and "null samples".
double quantization_mse(const double* samples, std::uint32_t n, const QuantizerChoice& q);

// The same arithmetic as nfe_quantize / nfe_dequantize with the checks done
// once, for loops over many samples of one block. Construction throws the
// errors of nfe_quantize; ABITS 0 quantises everything to 0.
class NfeBlockQuantizer {
public:
    explicit NfeBlockQuantizer(const QuantizerChoice& q) {
        if (q.abits == 0) return;
        if (q.abits < kMinDirectAbits || q.abits > kMaxDirectAbits) throw_bad_abits();
        const std::int64_t half = std::int64_t{1} << (q.abits - 4);
        scaled_step_ = q.scaled_step;
        lowest_ = -static_cast<double>(half);
        highest_ = static_cast<double>(half - 1);
        coded_ = true;
    }

    std::int32_t quantize(double x) const {
        if (!coded_) return 0;
        const double r = round_half_even(x / scaled_step_);
        if (r < lowest_) return static_cast<std::int32_t>(lowest_);
        if (r > highest_) return static_cast<std::int32_t>(highest_);
        if (r != r) return 0;
        return static_cast<std::int32_t>(r);
    }
    // The code must lie in the ABITS' range (quantize() guarantees it).
    double dequantize(std::int32_t code) const { return coded_ ? code * scaled_step_ : 0.0; }
    bool coded() const { return coded_; }
    double scaled_step() const { return scaled_step_; }
    double lowest() const { return lowest_; }    // the code range, as doubles (0 when not coded)
    double highest() const { return highest_; }

private:
    [[noreturn]] static void throw_bad_abits();

    double scaled_step_ = 0.0;
    double lowest_ = 0.0;   // -2^(ABITS-4)
    double highest_ = 0.0;  // 2^(ABITS-4) - 1
    bool coded_ = false;
};

}  // namespace tq::dts
