// Coding a frame's subband block into a span24 payload at fixed ABITS, and
// the choice of one or two scales for a band's 24-sample span.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dts/quant/nfe_quantizer.h"
#include "dts/span24/span24_payload.h"
#include "dts/subband_frame_view.h"

namespace tq::dts {

// One way to code a band's 24-sample span at one ABITS:
//   TMODE 0: one quantiser over samples 0..23; MSE over the 24 samples.
//   TMODE 1: `first` over 0..7, `second` over 8..23;
//            MSE = (8 x MSE(0..7) + 16 x MSE(8..23)) / 24.
//   TMODE 2: `first` over 0..15, `second` over 16..23;
//            MSE = (16 x MSE(0..15) + 8 x MSE(16..23)) / 24.
// Each quantiser is choose_baseline_quantizer(part, abits, abits); `second`
// is all zero for TMODE 0. Such a record is also what choose_span24_quantizers
// returns.
struct Span24Quantizers {
    std::uint8_t tmode = 0;
    QuantizerChoice first;   // before the transient, or the only quantiser
    QuantizerChoice second;  // from the transient on
    double mse = 0.0;
};

// The coding of `samples` with TMODE `tmode` (0..2) as above. Throws the
// errors of choose_baseline_quantizer (ABITS outside 8..26) and
// std::invalid_argument "span24 TMODE must be 0..2".
Span24Quantizers span24_split_quantizers(std::span<const double, 24> samples, std::uint8_t abits, std::uint8_t tmode);

// The best of TMODE 0, 1, 2, tried in that order: a candidate replaces the
// best only when its MSE is below the best's by more than the relative
// tolerance (error_compare.h), so ties and near-ties keep the lower TMODE.
Span24Quantizers choose_span24_quantizers(std::span<const double, 24> samples, std::uint8_t abits);

// The codes of subsubframe k (0..2) of a span: samples 8k..8k+7 quantised with
// `second` when TMODE is not 0 and k >= TMODE, else with `first`.
using Span24LongCodes = std::array<Span24BandCodes, 3>;
Span24LongCodes quantize_span24_subsubframes(std::span<const double, 24> samples, const Span24Quantizers& q);

// A span coded one way, in one pass over its samples: the quantisers and MSE
// of span24_split_quantizers, the codes of quantize_span24_subsubframes, and
// the error as a decoder rebuilds the span: the squared differences between
// the 24 samples and their dequantised codes, summed in sample order, / 24.
// That is `quantizers.mse` for TMODE 0; for a split, whose MSE combines the
// parts' means, it may differ in the last bits.
struct Span24Coding {
    Span24Quantizers quantizers;
    Span24LongCodes codes{};
    double coded_mse = 0.0;
};
Span24Coding code_span24_split(std::span<const double, 24> samples, std::uint8_t abits, std::uint8_t tmode);

// The largest |x| (block_peak) of each part of a span that a coding measures:
// the whole span, samples 0..7, 8..23, 0..15 and 16..23.
struct Span24Peaks {
    double whole = 0.0;
    double head8 = 0.0;
    double tail16 = 0.0;
    double head16 = 0.0;
    double tail8 = 0.0;
};
Span24Peaks span24_peaks(std::span<const double, 24> samples);

// code_span24_split for a span whose peaks are already known (the rate-aware
// allocator codes each band at many ABITS): the same coding.
Span24Coding code_span24_split(std::span<const double, 24> samples, const Span24Peaks& peaks, std::uint8_t abits,
                               std::uint8_t tmode);

// The codings of one span at one ABITS, made one after another: TMODE 0 at
// construction, then the splits, each the same as code_span24_split gives,
// with the samples of a part whose quantiser is the whole span's taken from
// the TMODE 0 coding rather than coded again. A split's quantisers can be
// looked at before it is coded.
class Span24SplitCoder {
public:
    // `samples` must outlive the coder; `peaks` are theirs (span24_peaks).
    Span24SplitCoder(std::span<const double, 24> samples, const Span24Peaks& peaks, std::uint8_t abits);

    // code_span24_split(samples, peaks, abits, 0).
    const Span24Coding& whole() const { return whole_; }
    // The quantisers of TMODE 1 or 2 (mse not yet set); other TMODEs throw
    // std::invalid_argument "span24 TMODE must be 0..2".
    Span24Quantizers quantizers(std::uint8_t tmode) const;
    // Sets `coding` to code_span24_split(samples, peaks, abits, q.tmode) for
    // q = quantizers(q.tmode).
    void code(const Span24Quantizers& q, Span24Coding& coding) const;

private:
    std::span<const double, 24> samples_;
    Span24Peaks peaks_;
    std::uint8_t abits_;
    Span24Coding whole_;
    std::int32_t codes_[24];
    double squares_[24];
};

// choose_span24_quantizers with the chosen coding's codes and coded error.
Span24Coding choose_span24_coding(std::span<const double, 24> samples, std::uint8_t abits);

// Band b's 24 samples (slots 0..23) and 8 samples (slots 24..31) of channel c.
void span24_long_samples(const SubbandFrameView& subbands, std::size_t c, std::size_t b, std::span<double, 24> out);
void span24_short_samples(const SubbandFrameView& subbands, std::size_t c, std::size_t b, std::span<double, 8> out);

// The payload of the frame at fixed ABITS: SUBFS 2, per channel SUBS and
// VQSUB 32, BHUFF 5, THUFF 0; the first subframe (SSC 3) codes every band's
// 24-sample span with choose_span24_quantizers at `abits_24` (ABITS,
// TMODE, SCALES, SCALES2 where TMODE is not 0), the second (SSC 1) every
// band's 8 samples with choose_baseline_quantizer at `abits_8`. Every band is
// stored with its fixed ABITS, silent ones too (scale index 0, zero codes).
// Throws std::invalid_argument, in this order: "span24 requires 1..5
// channels", "span24 fixture ABITS must be 8..15" (either ABITS); then the
// checks of check_span24_subframe on both subframes.
Span24Payload encode_span24_audio(const SubbandFrameView& subbands, std::uint8_t abits_24, std::uint8_t abits_8);

// Recodes the 24-sample span of every band below the channel's VQSUB with one
// scale at the band's ABITS: TMODE 0, SCALES from choose_baseline_quantizer
// over the 24 samples, SCALES2 0, the three subsubframes requantised. Bands
// with ABITS 0 carry nothing and are left alone. Throws the errors of
// check_span24_subframe for the first subframe (SSC 3), then
// std::invalid_argument "span24 audio channel mismatch" when the block has
// fewer channels than the payload.
void apply_single_scale_spans(const SubbandFrameView& subbands, Span24Payload& payload);

// encode_span24_audio followed by apply_single_scale_spans, in one pass that
// codes each 24-sample span with one scale only: the same payload, the same
// errors.
Span24Payload encode_span24_audio_single_scale(const SubbandFrameView& subbands, std::uint8_t abits_24,
                                               std::uint8_t abits_8);

}  // namespace tq::dts
