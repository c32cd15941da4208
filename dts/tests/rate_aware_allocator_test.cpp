// The rate-aware allocator: its priority mapping and tie order, the coding of
// one upgrade, and whole allocations, checked against a literal pass-by-pass
// rescan of every band (the definition the fast allocator must reproduce byte
// for byte).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dts/bitstream/core_frame.h"
#include "dts/bitstream/frame_header_writer.h"
#include "dts/bitstream/side_info_writer.h"
#include "dts/psycho/psycho_model.h"
#include "dts/quant/error_compare.h"
#include "dts/span24/priority_rank.h"
#include "dts/span24/rate_aware_allocator.h"
#include "dts/span24/span24_audio.h"
#include "dts/span24/span24_body_writer.h"
#include "dts/tests/span24_fixtures.h"
#include "numeric/det_math.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;
using namespace tq::dts::span24_test;
using tq::testing::expect_throw_message;

// Codes the payload body into a fresh writer and returns its bytes. Tests compare two such vectors
// to check that two payloads code to identical bits.
std::vector<std::uint8_t> body_bytes(const Span24Payload& payload) {
    DtsBitWriter w;
    write_span24_body(w, payload);
    return w.bytes;
}

// The remaining record fields keep their defaults. The same record is handed to both the fast
// allocator and the definition, so both see one header.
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
    // The payload starts with every band at the configured starting ABITS, one value for the
    // 24-sample span and one for the 8-sample span.
    Span24Payload p = encode_span24_audio(subbands, config.start_abits_24, config.start_abits_8);
    // Upgrades past ABITS 15 need the wider linear code: BHUFF 5 only admits ABITS up to 15, and
    // the allocator throws otherwise. So every channel gets BHUFF 6 as soon as either maximum can
    // exceed 15.
    if (config.max_abits_8 > 15 || config.max_abits_24 > 15) p.header.BHUFF.assign(p.header.SUBS.size(), 6);
    if (config.single_scale) apply_single_scale_spans(subbands, p);
    return p;
}


// The bits the body may use: frame bits less the reserved bits and the header. The tests below
// take the header as 104 bits, so FSIZE 2048 with nothing reserved leaves 16384 - 104 = 16280.
std::uint32_t budget_of(const DtsCoreFrame& frame, const Span24QualityConfig& config) {
    return 8u * frame.FSIZE - config.reserved_bits - frame_header_bits::kTotal;
}

// ------------------------------------------------------------- the definition

// Every pass rescans every band from scratch; the 8-sample span's cost is the
// measured bit count of a copy of the payload unless jump or single scale is on.
void literal_allocation(const SubbandFrameView& subbands, const PsychoFrame& psycho, Span24Payload& payload,
                        const DtsCoreFrame& frame, const Span24QualityConfig& config) {
    // The header cost is taken from actually writing the header, not from a constant, so the
    // definition stays independent of frame_header_bits.
    DtsBitWriter hw;
    write_frame_header(hw, frame);
    const std::int64_t F = 8 * std::int64_t{frame.FSIZE};
    const std::int64_t H = hw.bit_count;
    const std::int64_t R = config.reserved_bits;
    // With no room after the header and the reserved bits, the payload is left exactly as given.
    if (F <= R + H) return;
    const std::int64_t B = F - R - H;
    // Running body size, in bits. Each pass adds the priced cost of the chosen upgrade.
    std::int64_t bits = measure_span24_frame_bits(payload);
    const auto C = static_cast<std::uint32_t>(payload.header.SUBS.size());
    // One pass picks the single best upgrade over both spans of all bands and applies it. The loop
    // ends when the budget is reached or no band offers a candidate.
    while (bits < B) {
        // An invalid candidate loses to any valid one in is_better_upgrade, so the first priced
        // candidate always replaces it.
        UpgradeCandidate best;
        std::int64_t best_added = 0;
        for (std::uint32_t c = 0; c < C; ++c) {
            for (std::uint32_t b = 0; b < payload.header.VQSUB[c]; ++b) {
                // Subframe 0 carries the side information of the 24-sample span, subframe 1 that
                // of the 8-sample span.
                const SubframeSideInfo& side = payload.subframes[0].side;
                const std::uint8_t a = side.ABITS[c][b];
                // Bands at ABITS 0 are never raised, nor bands already at or above the configured
                // maximum for the long span.
                if (a == 0 || a >= config.max_abits_24) continue;
                std::array<double, 24> x{};
                for (std::size_t t = 0; t < 24; ++t) x[t] = subbands.at(c, t, b);
                const std::uint8_t old_t = side.TMODE[c][b];
                const QuantizerChoice q1 = make_quantizer_choice(a, side.SCALES[c][b]);
                // q2 is the second scale only when the band is already split; for an unsplit band
                // both quantizers are the same.
                const QuantizerChoice q2 = make_quantizer_choice(a, old_t != 0 ? side.SCALES2[c][b] : side.SCALES[c][b]);
                double sum = 0.0;
                for (std::size_t k = 0; k < 3; ++k)
                    for (std::size_t i = 0; i < 8; ++i) {
                        // Subsubframes from index TMODE onward use the second scale. With TMODE 2,
                        // samples 0..15 use q1 and samples 16..23 use q2; with TMODE 1, only
                        // samples 0..7 use q1.
                        const QuantizerChoice& q = (old_t != 0 && k >= old_t) ? q2 : q1;
                        const double v = x[8 * k + i];
                        const double e = v - nfe_dequantize(nfe_quantize(v, q), q);
                        sum += e * e;
                    }
                // Mean squared error of the band as currently coded: the baseline every upgrade of
                // this band must clearly beat.
                const double current = sum / 24.0;
                double w = 0.0, m = 0.0;
                // The weight is summed over the three subframes of the long span, while the
                // masking threshold is averaged over them.
                for (std::size_t r = 0; r < 3; ++r) {
                    w += psycho.subframes[r][c][b].perceptual_weight;
                    m += psycho.subframes[r][c][b].masking_threshold;
                }
                m /= 3.0;
                // Without jump only the next ABITS is tried. With jump, every ABITS up to the
                // maximum is tried, and the break below stops at the first one that passes every
                // check.
                const int top = config.jump ? config.max_abits_24 : a + 1;
                for (int next = a + 1; next <= top; ++next) {
                    const SpanUpgrade u = evaluate_span24_upgrade(x, static_cast<std::uint8_t>(next), config.single_scale);
                    if (!u.valid || !error_clearly_below(u.mse, current)) continue;
                    // Cost of the second scale index: 6 bits when SHUFF is 5, otherwise 7.
                    const std::int64_t s = payload.header.SHUFF[c] == 5 ? 6 : 7;
                    const std::uint8_t thuff = payload.header.THUFF[c];
                    // Priced cost: 24 bits per ABITS step, plus the change in TMODE code length,
                    // plus a second scale gained or minus one dropped. For example, 9 to 10 going
                    // from TMODE 0 to 2 with SHUFF 5 costs 24 + len(2) - len(0) + 6.
                    const std::int64_t D = 24 * (next - a) + std::int64_t{tmode_code_length(thuff, u.tmode)} -
                                           std::int64_t{tmode_code_length(thuff, old_t)} + (u.tmode != 0 ? s : 0) -
                                           (old_t != 0 ? s : 0);
                    // The upgrade must add bits and must still fit the budget; otherwise the next
                    // ABITS is tried.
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
                    // A priority of 0 means there is no gain to rank. Otherwise the tie order of
                    // is_better_upgrade decides among candidates, including those across both
                    // spans.
                    if (cand.priority != 0 && is_better_upgrade(cand, best)) {
                        best = cand;
                        best_added = D;
                    }
                    // With jump, a band offers only its first passing ABITS, even when that
                    // candidate's priority is 0.
                    if (config.jump) break;
                }
            }
        }
        // Second scan: the 8-sample span, samples 24..31 of each band, ranked by psycho subframe 3
        // alone.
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
                    // A fresh baseline quantizer is chosen for the new ABITS, so the scale index
                    // may change with the upgrade.
                    const QuantizerChoice q = choose_baseline_quantizer(x.data(), 8, abits, abits);
                    const double mse = quantization_mse(x.data(), 8, q);
                    if (!error_clearly_below(mse, current)) continue;
                    Span24BandCodes codes{};
                    for (std::size_t i = 0; i < 8; ++i) codes[i] = nfe_quantize(x[i], q);
                    std::int64_t new_bits;
                    // Only without single scale and jump is the cost measured exactly, by recoding
                    // a copy of the payload. Otherwise it is priced at 8 bits per step, so 9 to 11
                    // with jump costs 16.
                    if (!config.single_scale && !config.jump) {
                        Span24Payload copy = payload;
                        copy.subframes[1].side.ABITS[c][b] = abits;
                        copy.subframes[1].side.SCALES[c][b] = q.scale_index;
                        copy.subframes[1].codes[0][c][b] = codes;
                        new_bits = measure_span24_frame_bits(copy);
                    } else {
                        new_bits = bits + 8 * (next - a);
                    }
                    // Both the measured and the priced cost must add bits and keep the total
                    // within the budget.
                    if (!(new_bits > bits && new_bits <= B)) continue;
                    // Unlike a 24-sample candidate, long_span, tmode and the second scale are not
                    // set here, and only codes[0] carries codes.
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
        // When no band has a candidate, the loop stops even though room remains.
        if (!best.valid) break;
        const std::uint32_t c = best.channel, b = best.band;
        // A long-span upgrade rewrites ABITS, TMODE and both scales. SCALES2 is zeroed when the
        // new coding is unsplit, and all three subsubframes of codes are replaced.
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
        // The running total moves by the priced cost and is not remeasured, so under jump or
        // single scale it follows the 8- and 24-bit pricing.
        bits += best_added;
    }
}

// For every search mode and target, every second frame: the fast allocator's body must match the
// definition's byte for byte, must fit the budget, and must leave less than one 8-bit step unused.
// Across all runs, at least one TMODE must change.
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
            // Every second frame of the signal is allocated; each frame is allocated on its own.
            for (std::size_t f = 0; f < frames.size(); f += 2) {
                const SubbandFrameView view(frames[f]);
                const PsychoFrame psycho = analyze_psycho_without_history(view, config.psycho);
                const DtsCoreFrame header = header_record(t.bytes, t.rate, t.bit_rate);
                Span24Payload fast = prepared_payload(view, config);
                Span24Payload slow = fast;
                // The untouched start payload is kept only to count TMODE changes afterwards.
                const Span24Payload start = fast;
                run_rate_aware_allocator(view, psycho, fast, header, config);
                literal_allocation(view, psycho, slow, header, config);
                EXPECT_EQ(body_bytes(fast), body_bytes(slow)) << mode.name << " " << t.bytes << " frame " << f;
                const std::uint32_t bits = measure_span24_frame_bits(fast);
                EXPECT_LE(bits, budget_of(header, config));
                // The allocator must keep going until fewer than 8 bits remain, the price of the
                // cheapest step.
                EXPECT_GT(bits + 8, budget_of(header, config)) << "an 8-bit step would still have fitted";
                // Two channels of 32 bands in the long span's side information.
                for (std::uint32_t c = 0; c < 2; ++c)
                    for (std::uint32_t b = 0; b < 32; ++b)
                        if (fast.subframes[0].side.TMODE[c][b] != start.subframes[0].side.TMODE[c][b]) ++tmode_changes;
            }
        }
    }
    EXPECT_GT(tmode_changes, 0) << "no upgrade ever changed a TMODE";
}

// ------------------------------------------------------------- priorities

TEST(RateAwarePriority, MapsTheScoreOnto64Bits) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each row gives family, weight, masking threshold, old and new error, added bits and the
    // wanted priority. A score v maps to round((v + 256) x 2^20) + 1. So v = 0 gives 2^28 + 1 =
    // 268435457, v = 1 adds 2^20, and scores at or below -256 give 1. Family 0 scores log2 of
    // weight x (old - new) / bits; family 1 uses log2 of log2(old / new); the others use (old -
    // new) over the masking threshold.
    const struct { std::uint8_t family; double w, m, old_mse, new_mse; std::uint32_t bits; std::uint64_t want; } cases[] = {
        // v = 0 in each family.
        {0, 1.0, 0.0, 2.0, 1.0, 1, 268435457},
        {0, 2.0, 0.0, 5.0, 1.0, 8, 268435457},             // 1 + 2 - 3
        {1, 1.0, 0.0, 4.0, 1.0, 2, 268435457},             // log2(log2 4) - 1
        {2, 0.0, 4.0, 9.0, 1.0, 2, 268435457},             // log2(8 / 4) - 1
        {7, 0.0, 4.0, 9.0, 1.0, 2, 268435457},             // any family but 0 and 1
        {0, 2.0, 0.0, 2.0, 1.0, 1, 269484033},             // v = 1
        {0, 3.0, 0.0, 2.0, 1.0, 1, 270097411},             // v = log2 3: (256 + 1.58496...) x 2^20 rounded, + 1
        {0, 1.0, 0.0, 1.5, 1.0, 1, 267386881},             // v = -1
        {2, 0.0, 0.0, 1.0, 0.0, 1, 372934279},             // masking below 1e-30 counts as 1e-30: v = log2(1e30)
        {2, 0.0, 1.0, 0x1p-300, 0.0, 1, 1},                // v = -300
        {0, 0x1p-200, 0.0, 0x1p-60, 0.0, 1, 1},            // v = -260
        {2, 0.0, 1e-300, 1e300, 0.0, 1, 18446744073709551614ull},  // quotient overflows to infinity
        {1, inf, 0.0, 4.0, 1.0, 2, 18446744073709551614ull},
        // No candidate.
        {0, 1.0, 0.0, 1.0, 1.0, 1, 0},   // no error drop
        {0, 1.0, 0.0, 1.0, 2.0, 1, 0},
        {0, 1.0, 0.0, 1.0, -0.5, 1, 0},  // negative new error
        {0, 1.0, 0.0, 2.0, 1.0, 0, 0},   // no bits
        {0, 0.0, 0.0, 2.0, 1.0, 1, 0},   // weight not positive
        {0, -1.0, 0.0, 2.0, 1.0, 1, 0},
        {1, 0.0, 0.0, 2.0, 1.0, 1, 0},
        {1, 1.0, 0.0, 1.0 + 1e-17, 1.0, 1, 0},  // the ratio rounds to 1
    };
    // Every case is checked alone; a failing row prints its inputs.
    for (const auto& c : cases)
        EXPECT_EQ(rate_aware_priority(c.family, c.w, c.m, c.old_mse, c.new_mse, c.bits), c.want)
            << int(c.family) << " " << c.w << " " << c.m << " " << c.old_mse << " " << c.new_mse << " " << c.bits;
}

// The allocator ranks scores from the C library's double logarithm where the
// rank provably matches the exact (long-double) one: it must never give a
// different rank, only "unsure" (0), and that rarely.
TEST(RateAwarePriority, QuickRankMatchesTheExactRankOrDeclines) {
    // A fixed seed makes the 200000 scores the same on every run.
    tq::testing::TestRandom random(18);
    int declined = 0;
    const int kScores = 200000;
    for (int i = 0; i < kScores; ++i) {
        // Weights span 2^0 to 2^59 and error drops 2^0 to 2^199, each with a mantissa in [1, 2).
        // Added bits run from 308 to 607.
        const double weight = std::ldexp(1.0 + random.next_uniform() * 0.999, static_cast<int>(random.next_uniform() * 60));
        const double drop = std::ldexp(1.0 + random.next_uniform() * 0.999, static_cast<int>(random.next_uniform() * 200));
        const std::uint32_t bits = 8 + static_cast<std::uint32_t>((random.next_uniform() + 1.0) * 300);
        const double lw = tq::dm::log2(weight), lb = tq::dm::log2(static_cast<double>(bits));
        // The quick rank takes the drop's logarithm from the C library; the exact rank uses
        // tq::dm::log2 throughout.
        const std::uint64_t quick = rank_if_clear(lw + std::log2(drop) - lb);
        const std::uint64_t exact = rank_of_score(lw + tq::dm::log2(drop) - lb);
        if (quick == 0) {
            ++declined;
        } else {
            ASSERT_EQ(quick, exact) << weight << " " << drop << " " << bits;
        }
    }
    // Declines must stay below 1 % of the scores, here under 2000.
    EXPECT_LT(declined, kScores / 100);
    // Scores whose q + 0.5 sits on or next to an integer, at or below q = 1,
    // or not finite are declined; clear ones agree with rank_of_score.
    const double unit = 1.0 / 1048576.0;
    // Half a step past an integer score lands on a rounding boundary, and the nearby offsets stay
    // within a rounding error of one, so each is declined. So are -256, -300, infinity and NaN.
    for (const double v : {-256.0 + 0.5 * unit, -256.0 + 0.5 * unit + 1e-13, 10.0 + 0.5 * unit - 1e-12, -256.0,
                           -300.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(rank_if_clear(v), 0u) << v;
    for (const double v : {0.0, 1.0, -255.0, 0.25 * unit, 700.75 * unit, 1500.0})
        EXPECT_EQ(rank_if_clear(v), rank_of_score(v)) << v;
}

TEST(RateAwarePriority, TieOrderOfUpgrades) {
    UpgradeCandidate base;
    base.valid = true;
    base.long_span = false;
    base.channel = 1;
    base.band = 7;
    base.abits = 12;
    base.tmode = 1;
    base.first_scale = 20;
    base.second_scale = 22;
    base.priority = 1000;
    using Edit = void (*)(UpgradeCandidate&);
    // Each edit makes the candidate better than `base`; later rows only win once every earlier field ties.
    const Edit better[] = {
        [](UpgradeCandidate& u) { u.priority = 1001; u.long_span = false; u.channel = 4; },
        [](UpgradeCandidate& u) { u.long_span = true; u.channel = 4; u.band = 31; },
        [](UpgradeCandidate& u) { u.channel = 0; u.band = 31; u.abits = 26; },
        [](UpgradeCandidate& u) { u.band = 6; u.abits = 26; u.tmode = 2; },
        [](UpgradeCandidate& u) { u.abits = 11; u.tmode = 2; u.first_scale = 60; },
        [](UpgradeCandidate& u) { u.tmode = 0; u.first_scale = 60; u.second_scale = 60; },
        [](UpgradeCandidate& u) { u.first_scale = 19; u.second_scale = 60; },
        [](UpgradeCandidate& u) { u.second_scale = 21; },
    };
    // Each edit improves one field while making every later field worse. A win therefore proves
    // this field's precedence, giving the order: higher priority, long span first, lower channel,
    // band, ABITS, TMODE, first scale, then second scale.
    for (std::size_t i = 0; i < std::size(better); ++i) {
        UpgradeCandidate u = base;
        better[i](u);
        EXPECT_TRUE(is_better_upgrade(u, base)) << i;
        EXPECT_FALSE(is_better_upgrade(base, u)) << i;
    }
    // A candidate is never better than itself, so an equal rescan keeps the first one found.
    EXPECT_FALSE(is_better_upgrade(base, base));
    UpgradeCandidate invalid;
    EXPECT_TRUE(is_better_upgrade(base, invalid));
    EXPECT_FALSE(is_better_upgrade(invalid, base));
    EXPECT_FALSE(is_better_upgrade(invalid, invalid));
    UpgradeCandidate zero = base;
    zero.priority = 0;  // still valid: the allocator, not the order, drops priority 0
    EXPECT_TRUE(is_better_upgrade(zero, invalid));
    UpgradeCandidate invalid_high = base;
    invalid_high.valid = false;
    invalid_high.priority = 5000;
    // An invalid candidate never wins, whatever its priority.
    EXPECT_FALSE(is_better_upgrade(invalid_high, base));
}

// ------------------------------------------------------------- one upgrade

using Span = std::array<double, 24>;

// Samples before loud_from are scaled by quiet, the rest by loud. x[0] and the first loud sample
// are pinned to the exact levels, so both halves reach them.
Span two_level_span(std::size_t loud_from, double quiet, double loud, std::uint64_t seed) {
    tq::testing::TestRandom random(seed);
    Span x{};
    for (std::size_t i = 0; i < 24; ++i) x[i] = (i < loud_from ? quiet : loud) * random.next_uniform();
    x[0] = quiet;
    x[loud_from % 24] = loud;
    return x;
}

// One 8-sample pattern three times: every split codes the same values.
Span steady_span(double peak, std::uint64_t seed) {
    tq::testing::TestRandom random(seed);
    Span x{};
    for (std::size_t i = 0; i < 8; ++i) x[i] = peak * random.next_uniform();
    // A pinned negative peak fixes the pattern's range; the copies below repeat it for
    // subsubframes 1 and 2.
    x[2] = -peak;
    for (std::size_t i = 8; i < 24; ++i) x[i] = x[i - 8];
    return x;
}

TEST(EvaluateSpan24Upgrade, TwoScalesOnlyForCloseScalesAndAClearGain) {
    // tmode is the upgrade's choice and plain_tmode is choose_span24_quantizers' choice. They
    // differ where one scale is forced or where the two scales lie too far apart.
    const struct { const char* what; Span x; std::uint8_t abits; bool single; std::uint8_t tmode; std::uint8_t plain_tmode; } cases[] = {
        {"steady", steady_span(5000.0, 1), 12, false, 0, 0},
        {"8 dB step at 16", two_level_span(16, 2000.0, 5000.0, 2), 12, false, 2, 2},
        {"8 dB step at 8", two_level_span(8, 2000.0, 5000.0, 3), 9, false, 1, 1},
        {"8 dB step at 16, one scale", two_level_span(16, 2000.0, 5000.0, 2), 12, true, 0, 2},
        {"26 dB step at 16: scales too far apart", two_level_span(16, 250.0, 5000.0, 4), 12, false, 0, 2},
        {"26 dB step at 8", two_level_span(8, 250.0, 5000.0, 5), 20, false, 0, 1},
    };
    for (const auto& c : cases) {
        const SpanUpgrade u = evaluate_span24_upgrade(c.x, c.abits, c.single);
        EXPECT_TRUE(u.valid);
        EXPECT_EQ(u.abits, c.abits);
        EXPECT_EQ(u.tmode, c.tmode) << c.what;
        EXPECT_EQ(choose_span24_quantizers(c.x, c.abits).tmode, c.plain_tmode) << c.what;
        // Whatever split the upgrade picked, its error, scales and codes must equal those of
        // span24_split_quantizers at that TMODE, with second_scale 0 when unsplit.
        const Span24Quantizers q = span24_split_quantizers(c.x, c.abits, u.tmode);
        EXPECT_EQ(u.mse, q.mse) << c.what;
        EXPECT_EQ(u.first_scale, q.first.scale_index);
        EXPECT_EQ(u.second_scale, u.tmode ? q.second.scale_index : 0);
        EXPECT_EQ(u.codes, quantize_span24_subsubframes(c.x, q)) << c.what;
    }
}

// The scale rule at its edge: a split whose two scale indices are 4 apart is
// taken when it gains, one 5 apart never is. Two-level spans with the step at
// sample 16 are searched for both gaps, each with a split clearly better than
// one scale and than the split at sample 8.
TEST(EvaluateSpan24Upgrade, ScaleGapOfFourIsTakenAndFiveIsNot) {
    constexpr std::uint8_t kAbits = 12;
    bool seen[2] = {false, false};  // gap 4, gap 5
    // Each step lowers the quiet half by a factor of 1.06, until both gaps have been seen or 79
    // levels have been tried.
    for (int step = 1; step < 80 && !(seen[0] && seen[1]); ++step) {
        const double low = 5000.0 / std::pow(1.06, step);
        const Span x = two_level_span(16, low, 5000.0, 7);
        const Span24Quantizers one = span24_split_quantizers(x, kAbits, 0);
        const Span24Quantizers at8 = span24_split_quantizers(x, kAbits, 1);
        const Span24Quantizers at16 = span24_split_quantizers(x, kAbits, 2);
        const int gap = std::abs(int(at16.first.scale_index) - int(at16.second.scale_index));
        // Only the first span found for each gap is checked.
        if ((gap != 4 && gap != 5) || seen[gap - 4]) continue;
        // Only spans where the split at 16 beats both one scale and the split at 8 by at least 1 %
        // are used.
        if (!(at16.mse < 0.99 * one.mse && at16.mse < 0.99 * at8.mse)) continue;
        seen[gap - 4] = true;
        const SpanUpgrade u = evaluate_span24_upgrade(x, kAbits, false);
        if (gap == 4) {
            EXPECT_EQ(u.tmode, 2) << "low level " << low;
        } else {
            EXPECT_NE(u.tmode, 2) << "low level " << low;
        }
    }
    EXPECT_TRUE(seen[0]) << "no span with a gap of 4 found";
    EXPECT_TRUE(seen[1]) << "no span with a gap of 5 found";
}

// A split whose error is clearly below one scale's, but by less than 0.25 %,
// is a transient for the payload's first coding and not for an upgrade.
TEST(EvaluateSpan24Upgrade, SmallGainsKeepOneScale) {
    int found = 0;
    for (std::uint64_t seed = 1; seed < 2000 && found < 3; ++seed) {
        // The step sits at sample 8 for odd seeds and at 16 for even ones, with only a 10 % level
        // change, so gains stay small.
        const Span x = two_level_span(8 + 8 * (seed % 2), 4000.0, 4400.0, seed);
        const Span24Quantizers t0 = span24_split_quantizers(x, 11, 0);
        const Span24Quantizers plain = choose_span24_quantizers(x, 11);
        // Kept are spans the plain chooser splits although the split gains less than 0.25 %, that
        // is, plain.mse >= 0.9975 x the one-scale error.
        if (plain.tmode == 0 || !(plain.mse >= 0.9975 * t0.mse)) continue;
        ++found;
        EXPECT_EQ(evaluate_span24_upgrade(x, 11, false).tmode, 0) << "seed " << seed;
    }
    EXPECT_EQ(found, 3);
}

// ------------------------------------------------------------- allocations

// A block of zeros with `value` at (channel, slot, band) for each entry.
struct Spike {
    std::size_t channel, slot, band;
    double value;
};
std::vector<double> spikes(std::initializer_list<Spike> list) {
    std::vector<double> x(2048, 0.0);
    // The index runs over two channels of 1024 values each, 32 slots of 32 bands.
    for (const Spike& s : list) x[1024 * s.channel + 32 * s.slot + s.band] = s.value;
    return x;
}

// A psycho frame of neutral bands (weight 1, threshold 0).
PsychoFrame flat_psycho() {
    PsychoFrame f;
    // Four subframes, three for the 24-sample span and one for the 8-sample span, each holding two
    // channels.
    f.subframes.assign(4, PsychoSubframe(2));
    return f;
}

// Single scale with the other settings at their defaults; jump toggles per test.
Span24QualityConfig single_scale_config(bool jump) {
    Span24QualityConfig config;
    config.single_scale = true;
    config.jump = jump;
    return config;
}

TEST(RateAwareAllocator, NothingToDoWithoutRoom) {
    const auto frames = subband_frames(stereo_signal(2048, 48000));
    const SubbandFrameView view(frames[1]);
    Span24QualityConfig config = single_scale_config(true);
    const PsychoFrame psycho = analyze_psycho_without_history(view, config.psycho);
    const Span24Payload start = prepared_payload(view, config);
    const std::uint32_t bits = measure_span24_frame_bits(start);
    struct Case { std::uint16_t bytes; std::uint32_t reserved; };
    // Each case leaves no room for the body to grow, so the payload must come back unchanged.
    const Case cases[] = {
        {2048, 8 * 2048 - 104},           // header and reserved bits fill the frame
        {2048, 8 * 2048},                 // and more
        {2048, 8 * 2048 - 104 - bits},    // the payload already fills the budget
        {1000, 192},                      // and more
    };
    for (const Case& c : cases) {
        config.reserved_bits = c.reserved;
        Span24Payload p = start;
        run_rate_aware_allocator(view, psycho, p, header_record(c.bytes), config);
        EXPECT_EQ(body_bytes(p), body_bytes(start)) << c.bytes << " " << c.reserved;
    }
    // Exactly 8 bits of room: one 8-sample step fits, and a 24-sample step would cost 24.
    config.reserved_bits = 8 * 2048 - 104 - bits - 8;  // room for one 8-sample step
    Span24Payload p = start;
    run_rate_aware_allocator(view, psycho, p, header_record(2048), config);
    EXPECT_EQ(measure_span24_frame_bits(p), bits + 8);
}

TEST(RateAwareAllocator, SilentBandsStayAndSingleScaleStaysSingle) {
    auto frames = subband_frames(stereo_signal(2048, 44100));
    // The second half of the block is channel 1; zeroing it silences that channel.
    std::fill(frames[1].begin() + 1024, frames[1].end(), 0.0);  // channel 1 silent
    // Band 31 of channel 0 is zeroed in every slot.
    for (std::size_t t = 0; t < 32; ++t) frames[1][32 * t + 31] = 0.0;  // channel 0, band 31 silent
    const SubbandFrameView view(frames[1]);
    // At 44.1 kHz and 1411.2 kbit/s the production config codes one scale per span, as the
    // all-zero TMODE check expects.
    const Span24QualityConfig config = production_config(44100, 1411200);
    const PsychoFrame psycho = analyze_psycho_without_history(view, config.psycho);
    Span24Payload p = prepared_payload(view, config);
    run_rate_aware_allocator(view, psycho, p, header_record(4096, 44100, 1411200), config);
    int raised = 0;
    for (std::size_t s = 0; s < 2; ++s) {
        const auto& side = p.subframes[s].side;
        // Silent bands stay at the starting ABITS 9 with scale index 0 in both spans.
        EXPECT_EQ(side.ABITS[1], std::vector<std::uint8_t>(32, 9));
        EXPECT_EQ(side.SCALES[1], std::vector<std::uint8_t>(32, 0));
        EXPECT_EQ(side.ABITS[0][31], 9);
        EXPECT_EQ(side.TMODE[0], std::vector<std::uint8_t>(32, 0));
        for (std::size_t b = 0; b < 31; ++b) raised += side.ABITS[0][b] > 9;
    }
    // 31 non-silent bands of channel 0, raised in each of the two spans.
    EXPECT_EQ(raised, 62);
    // The codes of the silent channel stay zero in every subsubframe.
    for (const auto& ssf : p.subframes[0].codes)
        for (const auto& band : ssf[1]) EXPECT_EQ(band, Span24BandCodes{});
}

TEST(RateAwareAllocator, EqualPrioritiesGoToTheLowerChannelFirst) {
    // The same noise in band 5 of both channels, nothing else.
    std::vector<double> x(2048, 0.0);
    tq::testing::TestRandom random(11);
    // Slots 0..23, the long span, get the same noise in band 5 of both channels; the 8-sample span
    // stays zero.
    for (std::size_t t = 0; t < 24; ++t) x[32 * t + 5] = x[1024 + 32 * t + 5] = 3000.0 * random.next_uniform();
    const Span24QualityConfig base = single_scale_config(false);
    Span24Payload start = prepared_payload(x, base);
    start.header.BHUFF = {5, 5};
    const std::uint32_t bits = measure_span24_frame_bits(start);
    // One step of the long span costs 24 bits. 24 and 47 bits fit one step, which goes to channel
    // 0 on the tie; 48 bits fit both.
    for (const std::uint32_t room : {24u, 47u, 48u}) {
        Span24QualityConfig config = base;
        config.max_abits_8 = config.max_abits_24 = 15;
        // The reserved bits leave exactly `room` bits above the start payload in a 4000-byte
        // frame.
        config.reserved_bits = 8 * 4000 - 104 - bits - room;
        Span24Payload p = start;
        run_rate_aware_allocator(x, flat_psycho(), p, header_record(4000), config);
        const auto& abits = p.subframes[0].side.ABITS;
        EXPECT_EQ(abits[0][5], 10) << room;
        EXPECT_EQ(abits[1][5], room >= 48 ? 10 : 9) << room;
    }
}

// A single sample whose error at ABITS 10 is no lower than at 9: without
// jump the band stays, with jump it goes straight to the first ABITS that
// helps.
TEST(RateAwareAllocator, JumpSkipsStepsThatDoNotHelp) {
    double value = 0.0;
    std::uint8_t helps = 0;
    for (int k = 0; k < 4000 && helps == 0; ++k) {
        Span x{};
        // A single sample in slot 3, raised 0.1 % per try.
        x[3] = 500.0 * std::pow(1.001, k);
        const double at9 = evaluate_span24_upgrade(x, 9, true).mse;
        // Skipped are values coded exactly at ABITS 9 and values where ABITS 10 already helps.
        if (at9 == 0.0 || error_clearly_below(evaluate_span24_upgrade(x, 10, true).mse, at9)) continue;
        // helps becomes the first ABITS from 11 to 26 that clearly lowers the error.
        for (std::uint8_t a = 11; a <= 26 && helps == 0; ++a)
            if (error_clearly_below(evaluate_span24_upgrade(x, a, true).mse, at9)) helps = a;
        value = x[3];
    }
    ASSERT_NE(helps, 0) << "no sample value whose error stays at ABITS 10";
    const std::vector<double> x = spikes({{1, 3, 17, value}});
    const Span24Payload start = prepared_payload(x, single_scale_config(false));
    const std::uint32_t bits = measure_span24_frame_bits(start);
    for (const bool jump : {false, true}) {
        // Room for this one upgrade and less than one step more.
        Span24QualityConfig config = single_scale_config(jump);
        // Room for the jump from 9 to helps, 24 bits per step, plus 23 bits: less than one more
        // step.
        config.reserved_bits = 8 * 3000 - 104 - bits - 24 * (helps - 9) - 23;
        Span24Payload p = start;
        run_rate_aware_allocator(x, flat_psycho(), p, header_record(3000), config);
        EXPECT_EQ(p.subframes[0].side.ABITS[1][17], jump ? helps : 9) << jump;
        // Putting the band back to its start coding must give the start body, so no other band was
        // touched.
        p.subframes[0].side.ABITS[1][17] = 9;
        p.subframes[0].side.SCALES[1][17] = start.subframes[0].side.SCALES[1][17];
        p.subframes[0].codes = start.subframes[0].codes;
        EXPECT_EQ(body_bytes(p), body_bytes(start)) << "another band changed";
    }
}

TEST(RateAwareAllocator, RejectsWhatItCannotFill) {
    const auto frames = subband_frames(stereo_signal(1024, 48000));
    const SubbandFrameView view(frames[0]);
    Span24QualityConfig config = single_scale_config(true);
    const PsychoFrame psycho = analyze_psycho_without_history(view, config.psycho);
    // The default maxima in the config reach past ABITS 15, so the run throws with this payload.
    Span24Payload p = encode_span24_audio(view, 9, 9);  // BHUFF 5: ABITS up to 15
    expect_throw_message<std::invalid_argument>(
        [&] { run_rate_aware_allocator(view, psycho, p, header_record(3000), config); },
        "ABITS does not fit selected linear BHUFF");
    // With both maxima at 15 the run succeeds and band 0 of channel 0 reaches the maximum.
    config.max_abits_24 = 15;
    config.max_abits_8 = 15;
    run_rate_aware_allocator(view, psycho, p, header_record(3000), config);
    EXPECT_EQ(p.subframes[0].side.ABITS[0][0], 15);
    p = encode_span24_audio(view, 9, 9);
    p.header.BHUFF = {6, 6};
    // With BHUFF 6, a maximum of 27 for the 8-sample span is still beyond what the code admits.
    config.max_abits_8 = 27;
    expect_throw_message<std::invalid_argument>(
        [&] { run_rate_aware_allocator(view, psycho, p, header_record(3000), config); },
        "ABITS does not fit selected linear BHUFF");
    // One channel of 1024 samples against a two-channel payload.
    const std::vector<double> mono(1024, 0.0);
    expect_throw_message<std::invalid_argument>(
        [&] { run_rate_aware_allocator(mono, psycho, p, header_record(3000), config); },
        "rate-aware allocator channel mismatch");
    PsychoFrame short_psycho = psycho;
    // Subframe 3 lacks a channel; below, the frame lacks subframe 3 altogether.
    short_psycho.subframes[3].pop_back();
    expect_throw_message<std::invalid_argument>(
        [&] { run_rate_aware_allocator(view, short_psycho, p, header_record(3000), config); },
        "rate-aware allocator psycho shape mismatch");
    short_psycho.subframes.pop_back();
    expect_throw_message<std::invalid_argument>(
        [&] { run_rate_aware_allocator(view, short_psycho, p, header_record(3000), config); },
        "rate-aware allocator psycho shape mismatch");
    // 90 bytes is below the smallest frame size the allocator accepts.
    expect_throw_message<std::invalid_argument>(
        [&] { run_rate_aware_allocator(view, psycho, p, header_record(90), config); }, "frame size 96..16384");
}

}  // namespace
