// The rate-aware allocator: its priority mapping and tie order, the coding of
// one upgrade, and whole allocations, checked against a literal pass-by-pass
// rescan of every band (the definition the fast allocator must reproduce byte
// for byte).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dts/bitstream/core_frame.h"
#include "dts/bitstream/frame_header_writer.h"
#include "dts/bitstream/side_info_writer.h"
#include "dts/psycho/psycho_model.h"
#include "dts/quant/error_compare.h"
#include "dts/span24/rate_aware_allocator.h"
#include "dts/span24/span24_audio.h"
#include "dts/span24/span24_body_writer.h"
#include "dts/tests/span24_fixtures.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;
using namespace tq::dts::span24_test;
using tq::testing::expect_throw_message;

std::vector<std::uint8_t> body_bytes(const Span24Payload& payload) {
    DtsBitWriter w;
    write_span24_body(w, payload);
    return w.bytes;
}

DtsCoreFrame header_record(std::uint16_t bytes, std::uint32_t rate = 48000, std::uint32_t bit_rate = 768000) {
    DtsCoreFrame f;
    f.FSIZE = bytes;
    f.sample_rate = rate;
    f.bit_rate = bit_rate;
    f.FILTS = 1;
    return f;
}

// The payload as the quality frame hands it to the allocator.
Span24Payload prepared_payload(const SubbandFrameView& subbands, const Span24QualityConfig& config) {
    Span24Payload p = encode_span24_audio(subbands, config.start_abits_24, config.start_abits_8);
    if (config.max_abits_8 > 15 || config.max_abits_24 > 15) p.header.BHUFF.assign(p.header.SUBS.size(), 6);
    if (config.single_scale) apply_single_scale_spans(subbands, p);
    return p;
}


std::uint32_t budget_of(const DtsCoreFrame& frame, const Span24QualityConfig& config) {
    return 8u * frame.FSIZE - config.reserved_bits - frame_header_bits::kTotal;
}

// ------------------------------------------------------------- the definition

// Every pass rescans every band from scratch; the 8-sample span's cost is the
// measured bit count of a copy of the payload unless jump or single scale is on.
void literal_allocation(const SubbandFrameView& subbands, const PsychoFrame& psycho, Span24Payload& payload,
                        const DtsCoreFrame& frame, const Span24QualityConfig& config) {
    DtsBitWriter hw;
    write_frame_header(hw, frame);
    const std::int64_t F = 8 * std::int64_t{frame.FSIZE};
    const std::int64_t H = hw.bit_count;
    const std::int64_t R = config.reserved_bits;
    if (F <= R + H) return;
    const std::int64_t B = F - R - H;
    std::int64_t bits = measure_span24_frame_bits(payload);
    const auto C = static_cast<std::uint32_t>(payload.header.SUBS.size());
    while (bits < B) {
        UpgradeCandidate best;
        std::int64_t best_added = 0;
        for (std::uint32_t c = 0; c < C; ++c) {
            for (std::uint32_t b = 0; b < payload.header.VQSUB[c]; ++b) {
                const SubframeSideInfo& side = payload.subframes[0].side;
                const std::uint8_t a = side.ABITS[c][b];
                if (a == 0 || a >= config.max_abits_24) continue;
                std::array<double, 24> x{};
                for (std::size_t t = 0; t < 24; ++t) x[t] = subbands.at(c, t, b);
                const std::uint8_t old_t = side.TMODE[c][b];
                const QuantizerChoice q1 = make_quantizer_choice(a, side.SCALES[c][b]);
                const QuantizerChoice q2 = make_quantizer_choice(a, old_t != 0 ? side.SCALES2[c][b] : side.SCALES[c][b]);
                double sum = 0.0;
                for (std::size_t k = 0; k < 3; ++k)
                    for (std::size_t i = 0; i < 8; ++i) {
                        const QuantizerChoice& q = (old_t != 0 && k >= old_t) ? q2 : q1;
                        const double v = x[8 * k + i];
                        const double e = v - nfe_dequantize(nfe_quantize(v, q), q);
                        sum += e * e;
                    }
                const double current = sum / 24.0;
                double w = 0.0, m = 0.0;
                for (std::size_t r = 0; r < 3; ++r) {
                    w += psycho.subframes[r][c][b].perceptual_weight;
                    m += psycho.subframes[r][c][b].masking_threshold;
                }
                m /= 3.0;
                const int top = config.jump ? config.max_abits_24 : a + 1;
                for (int next = a + 1; next <= top; ++next) {
                    const SpanUpgrade u = evaluate_span24_upgrade(x, static_cast<std::uint8_t>(next), config.single_scale);
                    if (!u.valid || !error_clearly_below(u.mse, current)) continue;
                    const std::int64_t s = payload.header.SHUFF[c] == 5 ? 6 : 7;
                    const std::uint8_t thuff = payload.header.THUFF[c];
                    const std::int64_t D = 24 * (next - a) + std::int64_t{tmode_code_length(thuff, u.tmode)} -
                                           std::int64_t{tmode_code_length(thuff, old_t)} + (u.tmode != 0 ? s : 0) -
                                           (old_t != 0 ? s : 0);
                    if (!(D > 0 && bits + D <= B)) continue;
                    UpgradeCandidate cand;
                    cand.long_span = true;
                    cand.channel = c;
                    cand.band = b;
                    cand.abits = u.abits;
                    cand.tmode = u.tmode;
                    cand.first_scale = u.first_scale;
                    cand.second_scale = u.second_scale;
                    cand.codes = u.codes;
                    cand.added_bits = static_cast<std::uint32_t>(D);
                    cand.priority = rate_aware_priority(config.priority_family, w, m, current, u.mse, cand.added_bits);
                    cand.valid = true;
                    if (cand.priority != 0 && is_better_upgrade(cand, best)) {
                        best = cand;
                        best_added = D;
                    }
                    if (config.jump) break;
                }
            }
        }
        for (std::uint32_t c = 0; c < C; ++c) {
            for (std::uint32_t b = 0; b < payload.header.VQSUB[c]; ++b) {
                const SubframeSideInfo& side = payload.subframes[1].side;
                const std::uint8_t a = side.ABITS[c][b];
                if (a == 0 || a >= config.max_abits_8) continue;
                std::array<double, 8> x{};
                for (std::size_t t = 0; t < 8; ++t) x[t] = subbands.at(c, 24 + t, b);
                const double current = quantization_mse(x.data(), 8, make_quantizer_choice(a, side.SCALES[c][b]));
                const double w = psycho.subframes[3][c][b].perceptual_weight;
                const double m = psycho.subframes[3][c][b].masking_threshold;
                const int top = config.jump ? config.max_abits_8 : a + 1;
                for (int next = a + 1; next <= top; ++next) {
                    const auto abits = static_cast<std::uint8_t>(next);
                    const QuantizerChoice q = choose_baseline_quantizer(x.data(), 8, abits, abits);
                    const double mse = quantization_mse(x.data(), 8, q);
                    if (!error_clearly_below(mse, current)) continue;
                    Span24BandCodes codes{};
                    for (std::size_t i = 0; i < 8; ++i) codes[i] = nfe_quantize(x[i], q);
                    std::int64_t new_bits;
                    if (!config.single_scale && !config.jump) {
                        Span24Payload copy = payload;
                        copy.subframes[1].side.ABITS[c][b] = abits;
                        copy.subframes[1].side.SCALES[c][b] = q.scale_index;
                        copy.subframes[1].codes[0][c][b] = codes;
                        new_bits = measure_span24_frame_bits(copy);
                    } else {
                        new_bits = bits + 8 * (next - a);
                    }
                    if (!(new_bits > bits && new_bits <= B)) continue;
                    UpgradeCandidate cand;
                    cand.channel = c;
                    cand.band = b;
                    cand.abits = abits;
                    cand.first_scale = q.scale_index;
                    cand.codes[0] = codes;
                    cand.added_bits = static_cast<std::uint32_t>(new_bits - bits);
                    cand.priority = rate_aware_priority(config.priority_family, w, m, current, mse, cand.added_bits);
                    cand.valid = true;
                    if (cand.priority != 0 && is_better_upgrade(cand, best)) {
                        best = cand;
                        best_added = new_bits - bits;
                    }
                    if (config.jump) break;
                }
            }
        }
        if (!best.valid) break;
        const std::uint32_t c = best.channel, b = best.band;
        if (best.long_span) {
            auto& sub = payload.subframes[0];
            sub.side.ABITS[c][b] = best.abits;
            sub.side.TMODE[c][b] = best.tmode;
            sub.side.SCALES[c][b] = best.first_scale;
            sub.side.SCALES2[c][b] = best.tmode != 0 ? best.second_scale : 0;
            for (std::size_t k = 0; k < 3; ++k) sub.codes[k][c][b] = best.codes[k];
        } else {
            auto& sub = payload.subframes[1];
            sub.side.ABITS[c][b] = best.abits;
            sub.side.SCALES[c][b] = best.first_scale;
            sub.codes[0][c][b] = best.codes[0];
        }
        bits += best_added;
    }
}

TEST(RateAwareAllocator, MatchesThePassByPassDefinitionInEveryMode) {
    const auto pcm = stereo_signal(1024 * 3, 48000);
    const auto frames = subband_frames(pcm);
    const struct { std::uint32_t rate, bit_rate; std::uint16_t bytes; } targets[] = {
        {44100, 768000, 2229}, {48000, 1024000, 2730}, {48000, 1411200, 3763}};
    int tmode_changes = 0;
    for (const SearchMode& mode : kSearchModes) {
        for (const auto& t : targets) {
            // The copy-and-measure pricing of the definition is slow: one rate suffices there.
            if (!mode.jump && !mode.single_scale && t.bytes != 2229) continue;
            const Span24QualityConfig config = mode_config(mode, t.rate, t.bit_rate);
            for (std::size_t f = 0; f < frames.size(); f += 2) {
                const SubbandFrameView view(frames[f]);
                const PsychoFrame psycho = analyze_psycho_without_history(view, config.psycho);
                const DtsCoreFrame header = header_record(t.bytes, t.rate, t.bit_rate);
                Span24Payload fast = prepared_payload(view, config);
                Span24Payload slow = fast;
                const Span24Payload start = fast;
                run_rate_aware_allocator(view, psycho, fast, header, config);
                literal_allocation(view, psycho, slow, header, config);
                EXPECT_EQ(body_bytes(fast), body_bytes(slow)) << mode.name << " " << t.bytes << " frame " << f;
                const std::uint32_t bits = measure_span24_frame_bits(fast);
                EXPECT_LE(bits, budget_of(header, config));
                EXPECT_GT(bits + 8, budget_of(header, config)) << "an 8-bit step would still have fitted";
                for (std::uint32_t c = 0; c < 2; ++c)
                    for (std::uint32_t b = 0; b < 32; ++b)
                        if (fast.subframes[0].side.TMODE[c][b] != start.subframes[0].side.TMODE[c][b]) ++tmode_changes;
            }
        }
    }
    EXPECT_GT(tmode_changes, 0) << "no upgrade ever changed a TMODE";
}

}  // namespace
