// The span24 payload: the one-or-two-scale choice of a 24-sample span, the
// payload at fixed ABITS, its consistency checks and its bit layout.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/bitstream/primary_header_writer.h"
#include "dts/quant/error_compare.h"
#include "dts/span24/span24_audio.h"
#include "dts/span24/span24_body_writer.h"
#include "dts/span24/span24_code_kernels.h"
#include "platform/cpu_features.h"
#include "dts/tests/span24_fixtures.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;
using tq::testing::expect_throw_message;
using Span = std::array<double, 24>;

// Noise of the given peak in samples [begin, end), 0 elsewhere.
void add_noise(Span& x, std::size_t begin, std::size_t end, double peak, std::uint64_t seed) {
    // Samples outside [begin, end) keep whatever value they had. A second call over a sub-range
    // therefore lays a louder part on top of a quieter one, which the tests below rely on. The
    // same seed always gives the same draws.
    tq::testing::TestRandom random(seed);
    for (std::size_t i = begin; i < end; ++i) x[i] = peak * random.next_uniform();
    // The first sample of the range is forced to `peak`, so every part built this way holds `peak`
    // itself, whatever the random draws were.
    x[begin] = peak;
}

// Each case puts peak-40 noise over the whole span and then overwrites samples from `loud_from`
// onward with peak-20000 noise. The chosen TMODE must land on the subsubframe where the loud part
// starts: 0, 8 and 16 give 0, 1 and 2.
TEST(Span24Quantizers, TransientModeFollowsWhereTheEnergySits) {
    const struct { const char* what; std::size_t loud_from; std::uint8_t tmode; } cases[] = {
        {"steady", 0, 0},
        {"loud from sample 8", 8, 1},
        {"loud from sample 16", 16, 2},
    };
    for (const auto& c : cases) {
        Span x{};
        add_noise(x, 0, 24, 40.0, 3);
        add_noise(x, c.loud_from, 24, 20000.0, 4);
        // The first quantiser carries the baseline ABITS that was passed in, here 9.
        const Span24Quantizers q = choose_span24_quantizers(x, 9);
        EXPECT_EQ(q.tmode, c.tmode) << c.what;
        EXPECT_EQ(q.first.abits, 9) << c.what;
        if (c.tmode == 0) {
            EXPECT_EQ(q.second.abits, 0);
            EXPECT_EQ(q.second.scale_index, 0);
            // With no split, the span's error is the error of the first quantiser over all 24
            // samples.
            EXPECT_EQ(q.mse, quantization_mse(x.data(), 24, q.first));
        } else {
            // TMODE 1 puts the boundary after the first 8-sample subsubframe and TMODE 2 after 16.
            // The reported error is the sample-weighted mean of the two parts. For TMODE 1 that is
            // (8·head + 16·tail)/24.
            const std::size_t split = 8 * c.tmode;
            // The quiet head needs a smaller scale index than the loud tail.
            EXPECT_LT(q.first.scale_index, q.second.scale_index) << c.what;
            EXPECT_EQ(q.mse, (split * quantization_mse(x.data(), static_cast<std::uint32_t>(split), q.first) +
                              (24 - split) * quantization_mse(x.data() + split, static_cast<std::uint32_t>(24 - split), q.second)) /
                                 24.0);
        }
    }
    // An all-zero span comes back with ABITS 0 and zero error, even though 12 was asked for.
    const Span24Quantizers silent = choose_span24_quantizers(Span{}, 12);
    EXPECT_EQ(silent.tmode, 0);
    EXPECT_EQ(silent.first.abits, 0);
    EXPECT_EQ(silent.mse, 0.0);
    // Baseline ABITS 27 is rejected even for a silent span. A TMODE of 3 is rejected by the split
    // function itself.
    expect_throw_message<std::invalid_argument>([] { choose_span24_quantizers(Span{}, 27); },
                                                "baseline ABITS range must be within 8..26");
    expect_throw_message<std::invalid_argument>([] { span24_split_quantizers(Span{}, 9, 3); },
                                                "span24 TMODE must be 0..2");
}

// Blocks whose three parts share one peak code the same samples identically
// at every split, so the splits' MSEs differ by rounding alone. Among such
// blocks, find one where a later TMODE comes out strictly (but within the
// tolerance) below: the earlier TMODE must be kept.
TEST(Span24Quantizers, NearTiesKeepTheLowerTransientMode) {
    // Counts the seeds where a later split is strictly lower than TMODE 0 yet still within
    // tolerance. The loop stops once three are found, or after 399 seeds.
    int strict_ties = 0;
    for (std::uint64_t seed = 1; seed < 400 && strict_ties < 3; ++seed) {
        Span x{};
        add_noise(x, 0, 24, 1000.0, seed);
        // Sample 0 already holds 1000 from add_noise. Setting samples 8 and 16 to 1000 as well
        // gives each part of every split the same peak, and so the same quantiser.
        x[8] = x[16] = 1000.0;
        const auto t0 = span24_split_quantizers(x, 10, 0);
        const auto t1 = span24_split_quantizers(x, 10, 1);
        const auto t2 = span24_split_quantizers(x, 10, 2);
        // These asserts check the premise of the test: every split must tie with TMODE 0 within
        // tolerance.
        ASSERT_TRUE(errors_equal_within_tolerance(t0.mse, t1.mse));
        ASSERT_TRUE(errors_equal_within_tolerance(t0.mse, t2.mse));
        if (t1.mse < t0.mse || t2.mse < t0.mse) ++strict_ties;
        // Whether a tie is exact or only within tolerance, the chooser must stay at TMODE 0.
        EXPECT_EQ(choose_span24_quantizers(x, 10).tmode, 0) << "seed " << seed;
    }
    EXPECT_EQ(strict_ties, 3) << "no block with a split strictly below TMODE 0";

    // A moderate first part, a loud last part, and between them a constant
    // just above half the first part's quantiser step: TMODE 1 codes it as 0
    // in the loud part, TMODE 2 as one step in the moderate part, a gain far
    // below the tolerance of the loud part's error. Both are well below TMODE 0.
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        // The tail (16..23) has a peak of 1e6 and the head (0..7) a peak of 1000. Samples 8..15
        // stay zero until they are set to v below.
        Span x{};
        add_noise(x, 16, 24, 1e6, seed + 1000);
        add_noise(x, 0, 8, 1000.0, seed);
        // Samples 8..15 are still zero at this point, so this is the step of samples 0..15 set by
        // the head's peak. That is the first part of TMODE 2, as long as v stays below the head's
        // peak.
        const double step = choose_baseline_quantizer(x.data(), 16, 9, 9).scaled_step;
        const double tolerance = error_tolerance(0.0, span24_split_quantizers(x, 9, 1).mse);
        // 8 samples each gain v^2 - (step - v)^2 = step (2v - step); aim at a quarter of the tolerance.
        const double v = (step + 0.25 * tolerance * 24.0 / 8.0 / step) / 2.0;
        for (std::size_t i = 8; i < 16; ++i) x[i] = v;
        const auto t0 = span24_split_quantizers(x, 9, 0);
        const auto t1 = span24_split_quantizers(x, 9, 1);
        const auto t2 = span24_split_quantizers(x, 9, 2);
        // The loud tail needs its own scale, so TMODE 1 must clearly beat TMODE 0. TMODE 2 is
        // lower again, but only within tolerance, so the chooser must keep the lower TMODE 1.
        ASSERT_TRUE(error_clearly_below(t1.mse, t0.mse));
        ASSERT_LT(t2.mse, t1.mse);
        ASSERT_TRUE(errors_equal_within_tolerance(t1.mse, t2.mse));
        EXPECT_EQ(choose_span24_quantizers(x, 9).tmode, 1) << "seed " << seed;
    }
}

// The AVX2 coding of a block's samples gives the plain form's codes and
// squared errors bit for bit: halfway quotients, clamped peaks, zeros of both
// signs, NaN, huge and tiny values, a silent quantiser, blocks of 8, 16, 24
// and an odd length.
// The split coder reuses the whole span's codes for a part quantised as the
// whole span is; every coding must still be the one code_span24_split makes.
TEST(Span24Quantizers, SplitCoderMatchesDirectCoding) {
    struct Case {
        const char* name;
        std::function<void(Span&)> fill;
    };
    // The cases put the peak in different parts. At some TMODE, a part therefore shares the whole
    // span's peak and takes the reuse path. Silent parts and full silence exercise zero
    // quantisers.
    const std::vector<Case> cases = {
        {"peak in the head", [](Span& x) { add_noise(x, 0, 8, 3e4, 1); add_noise(x, 8, 24, 50.0, 2); }},
        {"peak in the tail", [](Span& x) { add_noise(x, 0, 16, 20.0, 3); add_noise(x, 16, 24, 9e3, 4); }},
        {"peak in the middle", [](Span& x) { add_noise(x, 0, 24, 100.0, 5); x[12] = -7e3; }},
        {"even level", [](Span& x) { add_noise(x, 0, 24, 1e3, 6); }},
        {"silent head", [](Span& x) { add_noise(x, 8, 24, 400.0, 7); }},
        {"silent tail", [](Span& x) { add_noise(x, 0, 16, 400.0, 8); }},
        {"silence", [](Span&) {}},
    };
    for (const Case& c : cases) {
        Span x{};
        c.fill(x);
        const Span24Peaks peaks = span24_peaks(x);
        // 8 and 26 are the ends of the ABITS range that choose_span24_quantizers accepts.
        for (const std::uint8_t abits : {8, 9, 14, 26}) {
            const Span24SplitCoder coder(x, peaks, abits);
            // The doubles are compared by bit pattern. A different rounding of the error, or 0.0
            // against −0.0, counts as a mismatch.
            const auto same = [&](const Span24Coding& a, const Span24Coding& b, int tmode) {
                const std::string where = std::string(c.name) + " ABITS " + std::to_string(abits) + " TMODE " +
                                          std::to_string(tmode);
                EXPECT_EQ(a.quantizers.tmode, b.quantizers.tmode) << where;
                EXPECT_EQ(a.quantizers.first.scale_index, b.quantizers.first.scale_index) << where;
                EXPECT_EQ(a.quantizers.first.abits, b.quantizers.first.abits) << where;
                EXPECT_EQ(a.quantizers.second.scale_index, b.quantizers.second.scale_index) << where;
                EXPECT_EQ(a.quantizers.second.abits, b.quantizers.second.abits) << where;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(a.quantizers.mse), std::bit_cast<std::uint64_t>(b.quantizers.mse))
                    << where;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(a.coded_mse), std::bit_cast<std::uint64_t>(b.coded_mse)) << where;
                EXPECT_EQ(a.codes, b.codes) << where;
            };
            // The TMODE 0 coding comes from whole(). TMODEs 1 and 2 go through quantizers(tmode)
            // and then code() into a caller-supplied Span24Coding.
            same(coder.whole(), code_span24_split(x, peaks, abits, 0), 0);
            for (const std::uint8_t tmode : {1, 2}) {
                Span24Coding split;
                coder.code(coder.quantizers(tmode), split);
                same(split, code_span24_split(x, peaks, abits, tmode), tmode);
            }
        }
    }
    Span x{};
    add_noise(x, 0, 24, 10.0, 9);
    const Span24SplitCoder coder(x, span24_peaks(x), 9);
    // The coder rejects TMODE 3 with the same message as span24_split_quantizers.
    expect_throw_message<std::invalid_argument>([&] { (void)coder.quantizers(3); }, "span24 TMODE must be 0..2");
}

TEST(Span24Quantizers, SampleCodingKernelsAgree) {
    // The AVX2 kernel cannot run without AVX2, so the test is skipped instead of failing.
    if (!tq::platform::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    // Two real quantisers (ABITS 9 with scale index 20, and ABITS 26 with scale index 5) and a
    // default-constructed QuantizerChoice as the silent case.
    const QuantizerChoice q9 = make_quantizer_choice(9, 20);
    const QuantizerChoice q26 = make_quantizer_choice(26, 5);
    const double d = q9.scaled_step;
    // The special values are in units of the ABITS-9 step: .5, 1.5 and −2.5 are halfway quotients,
    // and values from 15.5 to −17 sit near the code limits. There are also huge, subnormal and NaN
    // inputs.
    const double specials[] = {0.0, -0.0, 0.5 * d, -0.5 * d, 1.5 * d, -2.5 * d, 15.5 * d, 16.0 * d, -16.5 * d, -17.0 * d,
                               1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), 1e-310, 3.0 * d, -3.49 * d};
    tq::testing::TestRandom random(7);
    for (const QuantizerChoice& choice : {q9, q26, QuantizerChoice{}}) {
        const NfeBlockQuantizer q(choice);
        // 7 is a length that is not a multiple of 8.
        for (const std::size_t n : {8u, 16u, 24u, 7u}) {
            for (int round = 0; round < 40; ++round) {
                Span x{};
                // The first 8 rounds cycle through the specials, shifted by 3 each round so that
                // each value lands at different positions. Later rounds draw up to 20 steps at
                // random, and every fifth round scales them by 1e4 to force clamping.
                for (std::size_t i = 0; i < n; ++i)
                    x[i] = round < 8 ? specials[(i + 3 * round) % std::size(specials)]
                                     : 20.0 * d * random.next_uniform() * (round % 5 == 0 ? 1e4 : 1.0);
                std::array<std::int32_t, 24> plain_codes{}, avx2_codes{};
                std::array<double, 24> plain_squares{}, avx2_squares{};
                code_block_samples_plain(x.data(), n, q, plain_codes.data(), plain_squares.data());
                code_block_samples_avx2(x.data(), n, q, avx2_codes.data(), avx2_squares.data());
                EXPECT_EQ(plain_codes, avx2_codes) << int(choice.abits) << " " << n;
                // Only the first n squared errors are compared. The rest were never written.
                for (std::size_t i = 0; i < n; ++i)
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(plain_squares[i]), std::bit_cast<std::uint64_t>(avx2_squares[i]))
                        << i << " " << x[i];
            }
        }
    }
}

TEST(Span24Audio, SilentFrameAtStartingAbits) {
    const std::vector<double> silence(2048, 0.0);
    // 2048 zeros are two channels of 1024 subband values. The two ABITS arguments are those of the
    // 24-sample and 8-sample subframes.
    const Span24Payload p = encode_span24_audio(silence, 9, 9);
    EXPECT_EQ(p.header.SUBFS, 2);
    EXPECT_EQ(p.header.SUBS, (std::vector<std::uint8_t>{32, 32}));
    EXPECT_EQ(p.header.VQSUB, (std::vector<std::uint8_t>{32, 32}));
    EXPECT_EQ(p.header.BHUFF, (std::vector<std::uint8_t>{5, 5}));
    EXPECT_EQ(p.header.THUFF, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(p.header.SHUFF, (std::vector<std::uint8_t>{5, 5}));
    const std::uint8_t ssc[2] = {3, 1};
    for (std::size_t s = 0; s < 2; ++s) {
        const Span24Subframe& sub = p.subframes[s];
        EXPECT_EQ(sub.side.SSC, ssc[s]);
        EXPECT_EQ(sub.side.PSC, 0);
        ASSERT_EQ(sub.codes.size(), ssc[s]);
        for (std::size_t c = 0; c < 2; ++c) {
            // Silence keeps the requested ABITS 9 with scale index 0, unlike
            // choose_span24_quantizers, which drops a silent span to ABITS 0.
            EXPECT_EQ(sub.side.ABITS[c], std::vector<std::uint8_t>(32, 9));
            EXPECT_EQ(sub.side.SCALES[c], std::vector<std::uint8_t>(32, 0));
            EXPECT_EQ(sub.side.TMODE[c], std::vector<std::uint8_t>(32, 0));
            EXPECT_EQ(sub.side.PMODE[c], std::vector<std::uint8_t>(32, 0));
            for (const auto& ssf : sub.codes)
                for (const auto& band : ssf[c]) EXPECT_EQ(band, Span24BandCodes{});
        }
    }
    // Primary header 97 bits; the 24-sample subframe: SSC and PSC 5, PMODE 64,
    // ABITS 64 x 4, one TMODE bit and a 6-bit scale per band, DSYNC 16; the
    // 8-sample subframe the same without TMODE. At ABITS 9 every code takes 6
    // bits: 32 codes, 192 bits of audio data per band and channel.
    const std::uint32_t side24 = 5 + 64 + 256 + 64 + 384;
    const std::uint32_t side8 = 5 + 64 + 256 + 384;
    // 64 is 32 bands times 2 channels. The total is 97 + 773 + 709 + 12288 + 32 = 13899 bits.
    EXPECT_EQ(measure_span24_frame_bits(p), 97 + side24 + side8 + 64 * 192 + 2 * 16);
}

TEST(Span24Audio, CodesEachSpanWithItsOwnQuantisers) {
    // 4096 samples make four 1024-sample frames.
    const auto pcm = span24_test::stereo_signal(4096, 48000);
    const auto frames = span24_test::subband_frames(pcm);
    int transients = 0;
    for (const auto& frame : frames) {
        const SubbandFrameView view(frame);
        const Span24Payload p = encode_span24_audio(view, 10, 12);
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::uint32_t b = 0; b < 32; ++b) {
                Span x{};
                span24_long_samples(view, c, b, x);
                // Each band's 24 long samples are rebuilt from the view and must get the same
                // TMODE, scales and codes as choosing its quantisers directly at ABITS 10.
                const Span24Quantizers q = choose_span24_quantizers(x, 10);
                const auto& first = p.subframes[0];
                ASSERT_EQ(first.side.ABITS[c][b], 10);
                ASSERT_EQ(first.side.TMODE[c][b], q.tmode);
                ASSERT_EQ(first.side.SCALES[c][b], q.first.scale_index);
                // SCALES2 is only meaningful under a split; with TMODE 0 it must be 0.
                ASSERT_EQ(first.side.SCALES2[c][b], q.tmode ? q.second.scale_index : 0);
                for (std::size_t k = 0; k < 3; ++k)
                    for (std::size_t i = 0; i < 8; ++i)
                        ASSERT_EQ(first.codes[k][c][b][i], nfe_quantize(x[8 * k + i], (q.tmode && k >= q.tmode) ? q.second : q.first));
                if (q.tmode != 0) ++transients;

                std::array<double, 8> y{};
                span24_short_samples(view, c, b, y);
                // The 8-sample subframe always has one baseline quantiser at ABITS 12.
                const QuantizerChoice q8 = choose_baseline_quantizer(y.data(), 8, 12, 12);
                ASSERT_EQ(p.subframes[1].side.ABITS[c][b], 12);
                ASSERT_EQ(p.subframes[1].side.SCALES[c][b], q8.scale_index);
                for (std::size_t i = 0; i < 8; ++i) ASSERT_EQ(p.subframes[1].codes[0][c][b][i], nfe_quantize(y[i], q8));
            }
        }
        // One scale everywhere: the TMODE 0 coding of every band.
        Span24Payload single = p;
        // apply_single_scale_spans rewrites only the copy. Of the codes, only the third
        // subsubframe is checked against the TMODE 0 quantisation.
        apply_single_scale_spans(view, single);
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t b = 0; b < 32; ++b) {
                Span x{};
                span24_long_samples(view, c, b, x);
                const Span24Quantizers q0 = span24_split_quantizers(x, 10, 0);
                ASSERT_EQ(single.subframes[0].side.TMODE[c][b], 0);
                ASSERT_EQ(single.subframes[0].side.SCALES[c][b], q0.first.scale_index);
                ASSERT_EQ(single.subframes[0].side.SCALES2[c][b], 0);
                ASSERT_EQ(single.subframes[0].codes[2][c][b], quantize_span24_subsubframes(x, q0)[2]);
            }
        // Built in one pass, the same payload.
        DtsBitWriter two_steps, one_pass;
        write_span24_body(two_steps, single);
        write_span24_body(one_pass, encode_span24_audio_single_scale(view, 10, 12));
        // Both the bit count and the bytes of the serialised body must match for the two routes.
        EXPECT_EQ(one_pass.bit_count, two_steps.bit_count);
        EXPECT_TRUE(one_pass.bytes == two_steps.bytes);
    }
    // At least one span across the four frames must choose a split. Otherwise the test would cover
    // TMODE 0 alone.
    EXPECT_GT(transients, 0);
}

TEST(Span24Audio, RejectsBadChannelCountsAndAbits) {
    // Six channels of 1024 values exceed the 1..5 limit, and an empty view has none. ABITS outside
    // 8..15 fails for either argument. Mono at the ends, 8 and 15, is accepted and gives one SUBS
    // entry.
    const std::vector<double> six(6 * 1024, 0.0), one(1024, 0.0);
    expect_throw_message<std::invalid_argument>([&] { encode_span24_audio(six, 9, 9); },
                                                "span24 requires 1..5 channels");
    expect_throw_message<std::invalid_argument>([&] { encode_span24_audio(SubbandFrameView{}, 9, 9); },
                                                "span24 requires 1..5 channels");
    expect_throw_message<std::invalid_argument>([&] { encode_span24_audio_single_scale(six, 9, 9); },
                                                "span24 requires 1..5 channels");
    expect_throw_message<std::invalid_argument>([&] { encode_span24_audio_single_scale(one, 9, 16); },
                                                "span24 fixture ABITS must be 8..15");
    for (const auto& abits : {std::pair<int, int>{16, 9}, {9, 16}, {7, 9}, {9, 7}})
        expect_throw_message<std::invalid_argument>(
            [&] { encode_span24_audio(one, static_cast<std::uint8_t>(abits.first), static_cast<std::uint8_t>(abits.second)); },
            "span24 fixture ABITS must be 8..15");
    const Span24Payload mono = encode_span24_audio(one, 8, 15);
    EXPECT_EQ(mono.header.SUBS.size(), 1u);
}

TEST(Span24Body, ChecksInOrder) {
    using Edit = std::function<void(Span24Payload&)>;
    // Each edit may break more than one rule, and the expected message is the first check to fail.
    // In the first case, VQSUB is reported before SUBFS, which shows that VQSUB is checked first.
    const struct { Edit edit; const char* message; } cases[] = {
        {[](auto& p) { p.header.SUBFS = 3; p.header.VQSUB[0] = 0; }, "VQSUB out of range"},
        {[](auto& p) { p.header.SUBFS = 3; }, "span24 primary SUBFS must be 2"},
        {[](auto& p) { p.subframes[0].side.SSC = 1; }, "TMODE must be zero for SSC=1"},
        {[](auto& p) {
             auto& side = p.subframes[0].side;
             side.SSC = 1;
             // Clearing TMODE and SCALES2 in both channels lets SSC 1 pass the side checks, so the
             // SSC value itself is reported.
             for (std::size_t c = 0; c < 2; ++c) {
                 side.TMODE[c].assign(32, 0);
                 side.SCALES2[c].assign(32, 0);
             }
         },
         "unexpected span24 SSC"},
        {[](auto& p) { p.subframes[1].side.SSC = 3; }, "unexpected span24 SSC"},
        {[](auto& p) { p.subframes[0].codes.pop_back(); }, "span24 audio subsubframe count mismatch"},
        {[](auto& p) { p.subframes[1].codes[0].pop_back(); }, "span24 audio channel mismatch"},
        {[](auto& p) { p.subframes[0].codes[2][1].pop_back(); }, "span24 audio band mismatch"},
        {[](auto& p) { p.subframes[1].side.ABITS[0][4] = 16; }, "ABITS does not fit selected linear BHUFF"},
        {[](auto& p) { p.subframes[1].codes[0][0][4][7] = 32; }, "NFE quantization index out of signed range"},
    };
    // The frame has transients (TMODE 1 and 2 in places), so SSC 1 breaks its side information first.
    const auto frames = span24_test::subband_frames(span24_test::stereo_signal(4096, 48000));
    for (const auto& c : cases) {
        // A fresh payload of the second frame at ABITS 9 is built for each case, so the edits
        // never accumulate.
        Span24Payload p = encode_span24_audio(frames[1], 9, 9);
        c.edit(p);
        DtsBitWriter w;
        expect_throw_message<std::invalid_argument>([&] { write_span24_body(w, p); }, c.message);
    }
    // A default payload has one subframe with SSC 1 and no channels. Measuring it fails on the
    // channel count.
    const Span24Payload fresh;
    EXPECT_EQ(fresh.header.SUBFS, 1);
    EXPECT_EQ(fresh.subframes[0].side.SSC, 1);
    expect_throw_message<std::invalid_argument>([&] { measure_span24_frame_bits(fresh); },
                                                "DTS core primary channels must be 1..5");
}

}  // namespace
