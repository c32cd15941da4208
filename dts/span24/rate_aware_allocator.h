// The rate-aware allocator: fills a span24 payload, which starts far below its
// frame's constant-bitrate size, by raising one band's ABITS at a time (in the
// 24-sample or the 8-sample span) where that buys the most psychoacoustically
// weighted error reduction per added bit, until no upgrade fits the budget.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dts/bitstream/core_frame.h"
#include "dts/psycho/psycho_model.h"
#include "dts/quant/nfe_quantizer.h"
#include "dts/span24/span24_payload.h"
#include "dts/span24/span24_quality_config.h"
#include "dts/subband_frame_view.h"

namespace tq::dts {

// The best coding of a band's 24-sample span at one ABITS (see
// evaluate_span24_upgrade).
struct SpanUpgrade {
    bool valid = false;
    std::uint8_t abits = 0;
    std::uint8_t tmode = 0;
    std::uint8_t first_scale = 0;
    std::uint8_t second_scale = 0;  // 0 unless TMODE is not 0
    double mse = 0.0;               // over the 24 samples
    double coded_mse = 0.0;         // the codes' error summed in sample order / 24 (Span24Coding)
    QuantizerChoice first;          // the quantisers the codes were made with
    QuantizerChoice second;
    std::array<Span24BandCodes, 3> codes{};
};

// One proposed upgrade of one band.
struct UpgradeCandidate {
    bool valid = false;
    bool long_span = false;  // true: the 24-sample span; false: the 8-sample span
    std::uint32_t channel = 0;
    std::uint32_t band = 0;
    std::uint8_t abits = 0;         // the new ABITS
    std::uint8_t tmode = 0;         // the new TMODE (0 in the 8-sample span)
    std::uint8_t first_scale = 0;
    std::uint8_t second_scale = 0;  // 0 unless TMODE is not 0
    QuantizerChoice first;
    QuantizerChoice second;
    std::array<Span24BandCodes, 3> codes{};  // three subsubframes, or codes[0] alone in the 8-sample span
    std::uint32_t added_bits = 0;
    std::uint64_t priority = 0;  // 0: no candidate
    double coded_mse = 0.0;      // the band's error once upgraded, as the allocator measures a band's current error
};

// Starts from TMODE 0 (one quantiser over the 24 samples, MSE M0), always
// valid. Unless `single_scale`, TMODE 1 and then TMODE 2 are considered, each
// only when its two scale indices differ by less than 5 and its MSE is below
// 0.9975 x M0: it replaces the stored coding when its MSE is lower by more
// than the relative tolerance, is dropped when higher by more than it, and
// otherwise the lower TMODE, then the lower first, then the lower second
// scale index wins. The codes are those of the stored coding. Throws the
// errors of choose_baseline_quantizer (ABITS outside 8..26).
SpanUpgrade evaluate_span24_upgrade(std::span<const double, 24> samples, std::uint8_t abits, bool single_scale);

// The rank of an upgrade as an unsigned 64-bit number (0: none). 0 unless
// old_mse > new_mse >= 0 and added_bits > 0. Then v (logarithms base 2) by
// family:
//   0: log2(weight) + log2(old - new) - log2(D); 0 when weight or old - new is not positive;
//   1: r = (old + 1e-30) / (new + 1e-30); 0 unless r > 1 and weight > 0;
//      v = log2(weight) + log2(log2(r) + 1e-18) - log2(D);
//   other: log2((old - new) / max(1e-30, masking)) - log2(D); 0 when that quotient is not positive.
// q = (v + 256) x 2^20 becomes 1 when not above 0, 2^64 - 2 when at or above
// 2^64, else floor(q + 0.5) + 1. So v = 0 maps to 268435457 and v <= -256 to 1.
std::uint64_t rate_aware_priority(std::uint8_t family, double weight, double masking, double old_mse,
                                  double new_mse, std::uint32_t added_bits);

// True when `a` should replace `b` as the best upgrade. An invalid `a` never
// does; against an invalid `b`, any valid `a` does. Otherwise the higher
// priority wins; on equal priority, in this order: the 24-sample span, the
// lower channel, band, new ABITS, TMODE, first scale, second scale; all
// equal: `b` stays.
bool is_better_upgrade(const UpgradeCandidate& a, const UpgradeCandidate& b);

// Raises ABITS (and sets TMODE, scales and codes) of the payload's bands in
// place until no upgrade fits.
//   - Budget: B = 8 x FSIZE - reserved bits - the frame header's bits (the
//     header of `frame` written into a counting writer). When 8 x FSIZE is not
//     above reserved + header bits, or the payload already measures B bits or
//     more, nothing changes.
//   - Each step applies the best upgrade (is_better_upgrade) among every
//     band with ABITS not 0 and below its span's maximum: the 24-sample span
//     through evaluate_span24_upgrade (TMODE changes allowed unless single scale),
//     priced at 24 bits per ABITS step plus the change in TMODE code and
//     second-scale bits and ranked by the band's perceptual weights (summed)
//     and masking thresholds (averaged) over psycho subframes 0..2; the
//     8-sample span through choose_baseline_quantizer, 8 bits per step,
//     ranked with psycho subframe 3. An upgrade must lower the band's error by
//     more than the relative tolerance and keep the payload within B. Without
//     `jump` only a + 1 is tried; with it, the first larger ABITS that lowers
//     the error (and fits).
//   - Ends with the payload's bits <= B; the rest of the frame is zero fill.
// `psycho` must hold four subframes of at least as many channels as the
// payload, and `subbands` as many channels as the payload.
// Throws std::invalid_argument "rate-aware allocator channel mismatch" and
// "rate-aware allocator psycho shape mismatch" for inputs of the wrong shape;
// the errors of write_frame_header and measure_span24_frame_bits; before the
// first upgrade, std::invalid_argument "ABITS does not fit selected linear
// BHUFF" when a span's maximum exceeds what a channel's BHUFF can send (15
// with BHUFF 5, 26 with BHUFF 6); std::runtime_error "unsupported linear SHUFF
// in rate-aware allocator" for a SHUFF other than 5 or 6.
void run_rate_aware_allocator(const SubbandFrameView& subbands, const PsychoFrame& psycho, Span24Payload& payload,
                              const DtsCoreFrame& frame, const Span24QualityConfig& config);

}  // namespace tq::dts
