/*
 * Codes a subband block into a span24 payload at fixed ABITS, choosing one or two quantisers for
 * each band's 24-sample span and one for its 8-sample span. Quantisers come from block peaks
 * (span24_peaks feeding choose), samples are coded by code_block_samples, and finish_coding turns
 * per-sample codes and squared errors into a Span24Coding. choose_span24_coding tries TMODE 0, 1
 * and 2 in turn, and Span24SplitCoder gives the same codings while reusing the TMODE 0 work.
 * build_span24_payload fills both subframes' side info and codes, then checks them;
 * apply_single_scale_spans recodes an existing payload's long spans with TMODE 0 in place.
 */
#include "dts/span24/span24_audio.h"

#include <algorithm>
#include <stdexcept>

#include "dts/bitstream/primary_header_writer.h"
#include "dts/bitstream/side_info_writer.h"
#include "dts/quant/error_compare.h"
#include "dts/span24/span24_body_writer.h"
#include "dts/span24/span24_code_kernels.h"

namespace tq::dts {
namespace {

// The quantiser depends only on the part's peak and ABITS, so a peak found once serves every
// TMODE. `abits` is passed twice, matching the choose_baseline_quantizer(part, abits, abits) of
// span24_audio.h.
QuantizerChoice choose(double peak, std::uint8_t abits) { return choose_baseline_quantizer_for_peak(peak, abits, abits); }

// The larger of two peaks as a scan over both parts finds it.
double larger(double a, double b) { return b > a ? b : a; }

}  // namespace

namespace {

// Fills the coding's codes and errors from each sample's code and squared
// error under the quantisers of `coding` (set by the caller).
void finish_coding(const std::int32_t* codes, const double* squares, Span24Coding& coding) {
    // finish_coding reads the TMODE from `coding`, so the caller must set the quantisers first.
    const Span24Quantizers& q = coding.quantizers;
    // Subsubframe k takes samples 8k..8k+7, so codes 0..23 fill codes[0..2] in order.
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t i = 0; i < 8; ++i) coding.codes[k][i] = codes[8 * k + i];
    // With one part the two errors are the same number, total / 24.
    if (q.tmode == 0) {  // one part: its mean is the span's
        double total = 0.0;
        for (std::size_t n = 0; n < 24; ++n) total += squares[n];
        coding.coded_mse = total / 24.0;
        coding.quantizers.mse = total / 24.0;
        return;
    }
    // TMODE 1 splits after sample 8 and TMODE 2 after sample 16.
    const std::size_t split = 8u * q.tmode;
    double total = 0.0, before = 0.0, after = 0.0;
    for (std::size_t n = 0; n < 24; ++n) {
        const double e2 = squares[n];
        total += e2;
        if (n < split) {
            before += e2;
        } else {
            after += e2;
        }
    }
    coding.coded_mse = total / 24.0;
    // The parts' means as quantization_mse gives them, weighted by length.
    const auto head = static_cast<double>(split);
    // This equals total / 24 in exact arithmetic but goes through each part's mean. For TMODE 1 it
    // is (8 x (before / 8) + 16 x (after / 16)) / 24, so it can differ from coded_mse in the last
    // bits.
    coding.quantizers.mse = (head * (before / head) + (24.0 - head) * (after / (24.0 - head))) / 24.0;
}

// Codes the span with the quantisers of `coding` (set by the caller).
void code_with_quantizers(std::span<const double, 24> samples, Span24Coding& coding) {
    const Span24Quantizers& q = coding.quantizers;
    // For TMODE 0 the split is 24, so the first block covers the whole span and the second call
    // below is skipped.
    const std::size_t split = q.tmode != 0 ? 8u * q.tmode : 24u;
    std::int32_t codes[24];
    double squares[24];
    code_block_samples(samples.data(), split, NfeBlockQuantizer(q.first), codes, squares);
    if (split < 24)
        code_block_samples(samples.data() + split, 24 - split, NfeBlockQuantizer(q.second), codes + split,
                           squares + split);
    finish_coding(codes, squares, coding);
}

}  // namespace

// `whole` is built from head16 and the last block, which makes it the largest of the three
// 8-sample peaks. With block peaks 1, 3, 2 the results are head8 1, head16 3, tail16 3, tail8 2,
// whole 3.
Span24Peaks span24_peaks(std::span<const double, 24> samples) {
    const double* x = samples.data();
    const double first = block_peak(x, 8);
    const double middle = block_peak(x + 8, 8);
    const double last = block_peak(x + 16, 8);
    Span24Peaks p;
    p.head8 = first;
    p.head16 = larger(first, middle);
    p.tail16 = larger(middle, last);
    p.tail8 = last;
    p.whole = larger(p.head16, last);
    return p;
}

Span24Coding code_span24_split(std::span<const double, 24> samples, const Span24Peaks& peaks, std::uint8_t abits,
                               std::uint8_t tmode) {
    Span24Coding coding;
    Span24Quantizers& q = coding.quantizers;
    q.tmode = tmode;
    // The parts follow the split: TMODE 1 puts 8 samples under `first` and 16 under `second`,
    // TMODE 2 puts 16 and 8. A TMODE above 2 throws before any coding.
    switch (tmode) {
        case 0:
            q.first = choose(peaks.whole, abits);
            break;
        case 1:
            q.first = choose(peaks.head8, abits);
            q.second = choose(peaks.tail16, abits);
            break;
        case 2:
            q.first = choose(peaks.head16, abits);
            q.second = choose(peaks.tail8, abits);
            break;
        default:
            throw std::invalid_argument("span24 TMODE must be 0..2");
    }
    code_with_quantizers(samples, coding);
    return coding;
}

Span24Coding code_span24_split(std::span<const double, 24> samples, std::uint8_t abits, std::uint8_t tmode) {
    return code_span24_split(samples, span24_peaks(samples), abits, tmode);
}

// Codes TMODE 0 once and keeps its per-sample codes and squared errors in codes_ and squares_.
// code() copies from them for any part quantised like the whole span.
Span24SplitCoder::Span24SplitCoder(std::span<const double, 24> samples, const Span24Peaks& peaks,
                                   std::uint8_t abits)
    : samples_(samples), peaks_(peaks), abits_(abits) {
    whole_.quantizers.tmode = 0;
    whole_.quantizers.first = choose(peaks.whole, abits);
    code_block_samples(samples.data(), 24, NfeBlockQuantizer(whole_.quantizers.first), codes_, squares_);
    finish_coding(codes_, squares_, whole_);
}

Span24Quantizers Span24SplitCoder::quantizers(std::uint8_t tmode) const {
    if (tmode < 1 || tmode > 2) throw std::invalid_argument("span24 TMODE must be 0..2");
    const double head = tmode == 1 ? peaks_.head8 : peaks_.head16;
    const double tail = tmode == 1 ? peaks_.tail16 : peaks_.tail8;
    // A part holding the span's peak takes the whole span's quantiser.
    Span24Quantizers q;
    q.tmode = tmode;
    // A part holding the span's peak has the same peak as the whole span, so choose would return
    // the whole span's quantiser anyway. For example, head8 equals whole when the largest sample
    // lies in 0..7.
    q.first = head == peaks_.whole ? whole_.quantizers.first : choose(head, abits_);
    q.second = tail == peaks_.whole ? whole_.quantizers.first : choose(tail, abits_);
    return q;
}

void Span24SplitCoder::code(const Span24Quantizers& q, Span24Coding& coding) const {
    // `q` is expected from quantizers(), so its TMODE is 1 or 2 and the split is 8 or 16.
    const std::size_t split = 8u * q.tmode;
    const QuantizerChoice& whole = whole_.quantizers.first;
    std::int32_t codes[24];
    double squares[24];
    // Each sample's code and error depend only on the sample and its
    // quantiser: a part quantised as the whole span was reuses those.
    const auto part = [&](std::size_t from, std::size_t to, const QuantizerChoice& quantizer) {
        // A quantiser with the whole span's scale index and ABITS gives each sample the same code
        // and error, so those values are copied rather than recomputed.
        if (quantizer.scale_index == whole.scale_index && quantizer.abits == whole.abits) {
            std::copy(codes_ + from, codes_ + to, codes + from);
            std::copy(squares_ + from, squares_ + to, squares + from);
        } else {
            code_block_samples(samples_.data() + from, to - from, NfeBlockQuantizer(quantizer), codes + from,
                               squares + from);
        }
    };
    part(0, split, q.first);
    part(split, 24, q.second);
    // The quantisers must be stored before finish_coding, which reads the TMODE from them.
    coding.quantizers = q;
    finish_coding(codes, squares, coding);
}

Span24Quantizers span24_split_quantizers(std::span<const double, 24> samples, std::uint8_t abits, std::uint8_t tmode) {
    return code_span24_split(samples, abits, tmode).quantizers;
}

Span24Coding choose_span24_coding(std::span<const double, 24> samples, std::uint8_t abits) {
    const Span24Peaks peaks = span24_peaks(samples);
    // TMODE 0 is the starting best. TMODE 2 is then compared against whichever of TMODE 0 and 1 is
    // still held.
    Span24Coding best = code_span24_split(samples, peaks, abits, 0);
    for (std::uint8_t tmode = 1; tmode <= 2; ++tmode) {
        Span24Coding candidate = code_span24_split(samples, peaks, abits, tmode);
        // The comparison uses quantizers.mse, not coded_mse. A split must be clearly lower to win,
        // so near-ties keep the lower TMODE.
        if (error_clearly_below(candidate.quantizers.mse, best.quantizers.mse)) best = candidate;
    }
    return best;
}

Span24Quantizers choose_span24_quantizers(std::span<const double, 24> samples, std::uint8_t abits) {
    return choose_span24_coding(samples, abits).quantizers;
}

// Only the codes are returned; the error this coding computes is discarded.
Span24LongCodes quantize_span24_subsubframes(std::span<const double, 24> samples, const Span24Quantizers& q) {
    Span24Coding coding;
    coding.quantizers = q;
    code_with_quantizers(samples, coding);
    return coding.codes;
}

void span24_long_samples(const SubbandFrameView& subbands, std::size_t c, std::size_t b, std::span<double, 24> out) {
    // Slot t of band b in channel c; the 24-sample span uses slots 0..23.
    for (std::size_t t = 0; t < 24; ++t) out[t] = subbands.at(c, t, b);
}

void span24_short_samples(const SubbandFrameView& subbands, std::size_t c, std::size_t b, std::span<double, 8> out) {
    // The 8-sample span uses slots 24..31.
    for (std::size_t t = 0; t < 8; ++t) out[t] = subbands.at(c, 24 + t, b);
}

namespace {

// encode_span24_audio; with `single_scale` each 24-sample span is coded with
// TMODE 0 only, as apply_single_scale_spans recodes it.
Span24Payload build_span24_payload(const SubbandFrameView& subbands, std::uint8_t abits_24, std::uint8_t abits_8,
                                   bool single_scale) {
    const std::size_t channels = subbands.channels();
    // Both ranges are checked before anything is built, so bad input throws before any coding
    // work.
    if (channels < 1 || channels > kMaxPrimaryChannels) throw std::invalid_argument("span24 requires 1..5 channels");
    if (abits_24 < 8 || abits_24 > 15 || abits_8 < 8 || abits_8 > 15)
        throw std::invalid_argument("span24 fixture ABITS must be 8..15");
    const auto C = static_cast<std::uint32_t>(channels);

    Span24Payload payload;
    payload.header = make_primary_audio_header(C, kSpan24Bands, kSpan24Bands);
    payload.header.SUBFS = kSpan24Subframes;
    // Every channel uses BHUFF 5 and THUFF 0.
    payload.header.BHUFF.assign(C, 5);
    payload.header.THUFF.assign(C, 0);

    Span24Subframe& first = payload.subframes[0];
    first.side = make_subframe_side_info(payload.header, C, kSpan24LongSsc);
    // Codes are indexed [subsubframe][channel][band], the layout check_span24_subframe and
    // write_span24_body walk.
    first.codes.assign(kSpan24LongSsc, std::vector<std::vector<Span24BandCodes>>(C, std::vector<Span24BandCodes>(kSpan24Bands)));
    Span24Subframe& second = payload.subframes[1];
    second.side = make_subframe_side_info(payload.header, C, kSpan24ShortSsc);
    second.codes.assign(kSpan24ShortSsc, std::vector<std::vector<Span24BandCodes>>(C, std::vector<Span24BandCodes>(kSpan24Bands)));

    // These buffers are reused for every band; each call overwrites all of their samples.
    std::array<double, 24> x24{};
    std::array<double, 8> x8{};
    for (std::uint32_t c = 0; c < C; ++c) {
        for (std::uint32_t b = 0; b < kSpan24Bands; ++b) {
            span24_long_samples(subbands, c, b, x24);
            const Span24Coding coding =
                single_scale ? code_span24_split(x24, abits_24, 0) : choose_span24_coding(x24, abits_24);
            const Span24Quantizers& q = coding.quantizers;
            first.side.ABITS[c][b] = abits_24;
            first.side.TMODE[c][b] = q.tmode;
            first.side.SCALES[c][b] = q.first.scale_index;
            // SCALES2 carries a scale only for a split; TMODE 0 stores 0.
            first.side.SCALES2[c][b] = q.tmode != 0 ? q.second.scale_index : 0;
            for (std::size_t k = 0; k < 3; ++k) first.codes[k][c][b] = coding.codes[k];

            span24_short_samples(subbands, c, b, x8);
            // The short subframe has one subsubframe, so the 8 codes go to codes[0].
            const QuantizerChoice q8 = choose_baseline_quantizer(x8.data(), 8, abits_8, abits_8);
            second.side.ABITS[c][b] = abits_8;
            second.side.SCALES[c][b] = q8.scale_index;
            const NfeBlockQuantizer quantizer(q8);
            for (std::size_t i = 0; i < 8; ++i) second.codes[0][c][b][i] = quantizer.quantize(x8[i]);
        }
    }
    // Both subframes are checked only after every band is filled.
    check_span24_subframe(first, payload.header, C, kSpan24LongSsc);
    check_span24_subframe(second, payload.header, C, kSpan24ShortSsc);
    return payload;
}

}  // namespace

Span24Payload encode_span24_audio(const SubbandFrameView& subbands, std::uint8_t abits_24, std::uint8_t abits_8) {
    return build_span24_payload(subbands, abits_24, abits_8, false);
}

Span24Payload encode_span24_audio_single_scale(const SubbandFrameView& subbands, std::uint8_t abits_24,
                                               std::uint8_t abits_8) {
    return build_span24_payload(subbands, abits_24, abits_8, true);
}

void apply_single_scale_spans(const SubbandFrameView& subbands, Span24Payload& payload) {
    // The channel count comes from the payload header. The subframe's shape is checked before the
    // block's channel count is compared against it.
    const auto C = static_cast<std::uint32_t>(payload.header.SUBS.size());
    Span24Subframe& first = payload.subframes[0];
    check_span24_subframe(first, payload.header, C, kSpan24LongSsc);
    if (subbands.channels() < C) throw std::invalid_argument("span24 audio channel mismatch");
    std::array<double, 24> x24{};
    for (std::uint32_t c = 0; c < C; ++c) {
        for (std::uint32_t b = 0; b < payload.header.VQSUB[c]; ++b) {
            const std::uint8_t abits = first.side.ABITS[c][b];
            // Bands with ABITS 0 have no codes in the body, so they keep their side info.
            if (abits == 0) continue;
            span24_long_samples(subbands, c, b, x24);
            const Span24Coding one = code_span24_split(x24, abits, 0);
            first.side.TMODE[c][b] = 0;
            first.side.SCALES[c][b] = one.quantizers.first.scale_index;
            first.side.SCALES2[c][b] = 0;
            for (std::size_t k = 0; k < 3; ++k) first.codes[k][c][b] = one.codes[k];
        }
    }
}

}  // namespace tq::dts
