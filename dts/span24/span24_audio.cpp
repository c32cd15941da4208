#include "dts/span24/span24_audio.h"

#include <stdexcept>

#include "dts/bitstream/primary_header_writer.h"
#include "dts/bitstream/side_info_writer.h"
#include "dts/quant/error_compare.h"
#include "dts/span24/span24_body_writer.h"

namespace tq::dts {
namespace {

QuantizerChoice choose(const double* x, std::uint32_t n, std::uint8_t abits) {
    return choose_baseline_quantizer(x, n, abits, abits);
}

}  // namespace

Span24Quantizers span24_split_quantizers(std::span<const double, 24> samples, std::uint8_t abits, std::uint8_t tmode) {
    const double* x = samples.data();
    Span24Quantizers q;
    q.tmode = tmode;
    switch (tmode) {
        case 0:
            q.first = choose(x, 24, abits);
            q.mse = quantization_mse(x, 24, q.first);
            break;
        case 1:
            q.first = choose(x, 8, abits);
            q.second = choose(x + 8, 16, abits);
            q.mse = (8.0 * quantization_mse(x, 8, q.first) + 16.0 * quantization_mse(x + 8, 16, q.second)) / 24.0;
            break;
        case 2:
            q.first = choose(x, 16, abits);
            q.second = choose(x + 16, 8, abits);
            q.mse = (16.0 * quantization_mse(x, 16, q.first) + 8.0 * quantization_mse(x + 16, 8, q.second)) / 24.0;
            break;
        default:
            throw std::invalid_argument("span24 TMODE must be 0..2");
    }
    return q;
}

Span24Quantizers choose_span24_quantizers(std::span<const double, 24> samples, std::uint8_t abits) {
    Span24Quantizers best = span24_split_quantizers(samples, abits, 0);
    for (std::uint8_t tmode = 1; tmode <= 2; ++tmode) {
        const Span24Quantizers candidate = span24_split_quantizers(samples, abits, tmode);
        if (error_clearly_below(candidate.mse, best.mse)) best = candidate;
    }
    return best;
}

Span24LongCodes quantize_span24_subsubframes(std::span<const double, 24> samples, const Span24Quantizers& q) {
    const NfeBlockQuantizer first(q.first);
    const NfeBlockQuantizer second(q.tmode != 0 ? q.second : q.first);
    Span24LongCodes codes{};
    for (std::size_t k = 0; k < 3; ++k) {
        const NfeBlockQuantizer& use = (q.tmode != 0 && k >= q.tmode) ? second : first;
        for (std::size_t i = 0; i < 8; ++i) codes[k][i] = use.quantize(samples[8 * k + i]);
    }
    return codes;
}

void span24_long_samples(const SubbandFrameView& subbands, std::size_t c, std::size_t b, std::span<double, 24> out) {
    for (std::size_t t = 0; t < 24; ++t) out[t] = subbands.at(c, t, b);
}

void span24_short_samples(const SubbandFrameView& subbands, std::size_t c, std::size_t b, std::span<double, 8> out) {
    for (std::size_t t = 0; t < 8; ++t) out[t] = subbands.at(c, 24 + t, b);
}

Span24Payload encode_span24_audio(const SubbandFrameView& subbands, std::uint8_t abits_24, std::uint8_t abits_8) {
    const std::size_t channels = subbands.channels();
    if (channels < 1 || channels > kMaxPrimaryChannels) throw std::invalid_argument("span24 requires 1..5 channels");
    if (abits_24 < 8 || abits_24 > 15 || abits_8 < 8 || abits_8 > 15)
        throw std::invalid_argument("span24 fixture ABITS must be 8..15");
    const auto C = static_cast<std::uint32_t>(channels);

    Span24Payload payload;
    payload.header = make_primary_audio_header(C, kSpan24Bands, kSpan24Bands);
    payload.header.SUBFS = kSpan24Subframes;
    payload.header.BHUFF.assign(C, 5);
    payload.header.THUFF.assign(C, 0);

    Span24Subframe& first = payload.subframes[0];
    first.side = make_subframe_side_info(payload.header, C, kSpan24LongSsc);
    first.codes.assign(kSpan24LongSsc, std::vector<std::vector<Span24BandCodes>>(C, std::vector<Span24BandCodes>(kSpan24Bands)));
    Span24Subframe& second = payload.subframes[1];
    second.side = make_subframe_side_info(payload.header, C, kSpan24ShortSsc);
    second.codes.assign(kSpan24ShortSsc, std::vector<std::vector<Span24BandCodes>>(C, std::vector<Span24BandCodes>(kSpan24Bands)));

    std::array<double, 24> x24{};
    std::array<double, 8> x8{};
    for (std::uint32_t c = 0; c < C; ++c) {
        for (std::uint32_t b = 0; b < kSpan24Bands; ++b) {
            span24_long_samples(subbands, c, b, x24);
            const Span24Quantizers q = choose_span24_quantizers(x24, abits_24);
            first.side.ABITS[c][b] = abits_24;
            first.side.TMODE[c][b] = q.tmode;
            first.side.SCALES[c][b] = q.first.scale_index;
            first.side.SCALES2[c][b] = q.tmode != 0 ? q.second.scale_index : 0;
            const Span24LongCodes codes = quantize_span24_subsubframes(x24, q);
            for (std::size_t k = 0; k < 3; ++k) first.codes[k][c][b] = codes[k];

            span24_short_samples(subbands, c, b, x8);
            const QuantizerChoice q8 = choose_baseline_quantizer(x8.data(), 8, abits_8, abits_8);
            second.side.ABITS[c][b] = abits_8;
            second.side.SCALES[c][b] = q8.scale_index;
            const NfeBlockQuantizer quantizer(q8);
            for (std::size_t i = 0; i < 8; ++i) second.codes[0][c][b][i] = quantizer.quantize(x8[i]);
        }
    }
    check_span24_subframe(first, payload.header, C, kSpan24LongSsc);
    check_span24_subframe(second, payload.header, C, kSpan24ShortSsc);
    return payload;
}

void apply_single_scale_spans(const SubbandFrameView& subbands, Span24Payload& payload) {
    const auto C = static_cast<std::uint32_t>(payload.header.SUBS.size());
    Span24Subframe& first = payload.subframes[0];
    check_span24_subframe(first, payload.header, C, kSpan24LongSsc);
    if (subbands.channels() < C) throw std::invalid_argument("span24 audio channel mismatch");
    std::array<double, 24> x24{};
    for (std::uint32_t c = 0; c < C; ++c) {
        for (std::uint32_t b = 0; b < payload.header.VQSUB[c]; ++b) {
            const std::uint8_t abits = first.side.ABITS[c][b];
            if (abits == 0) continue;
            span24_long_samples(subbands, c, b, x24);
            Span24Quantizers q;
            q.first = choose_baseline_quantizer(x24.data(), 24, abits, abits);
            first.side.TMODE[c][b] = 0;
            first.side.SCALES[c][b] = q.first.scale_index;
            first.side.SCALES2[c][b] = 0;
            const Span24LongCodes codes = quantize_span24_subsubframes(x24, q);
            for (std::size_t k = 0; k < 3; ++k) first.codes[k][c][b] = codes[k];
        }
    }
}

}  // namespace tq::dts
