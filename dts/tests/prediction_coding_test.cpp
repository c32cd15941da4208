// Closed-loop ADPCM coding: the reconstruction is the decoder's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/quant/adpcm_vq.h"
#include "dts/quant/prediction_coding.h"
#include "numeric/det_math.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;

using tq::testing::expect_throw_message;

std::vector<double> subband_tone(std::size_t n) {
    std::vector<double> x(n);
    for (std::size_t t = 0; t < n; ++t) x[t] = 5000.0 * tq::dm::cos(0.35 * t + 1.0) + 40.0 * tq::dm::sin(2.1 * t);
    return x;
}

// What a decoder does with the codes: dequantise, add the prediction from its
// own reconstructed history.
std::vector<double> decode(const std::vector<std::int32_t>& codes, const QuantizerChoice& q, PredictionHistory h,
                           const PredictorCoefficients* c) {
    // The history is taken by value, so the caller's start history is left unchanged while h
    // slides forward sample by sample.
    std::vector<double> out;
    for (const std::int32_t code : codes) {
        double p = 0.0;
        // The prediction is the dot product of the four taps with the history, newest sample first
        // (h[0]); null coefficients mean a prediction of zero.
        if (c != nullptr) p = (*c)[0] * h[0] + (*c)[1] * h[1] + (*c)[2] * h[2] + (*c)[3] * h[3];
        // Dequantising multiplies the integer code by the scaled step; adding the prediction gives
        // the sample the decoder outputs.
        const double y = code * q.scaled_step + p;
        out.push_back(y);
        // The new sample enters at h[0] and h[3] drops out, so the next prediction is made from
        // reconstructed values, never from the input.
        h = {y, h[0], h[1], h[2]};
    }
    return out;
}

// The encoder's reconstruction is compared with a separate decoder loop using exact double
// equality, so both must do the same arithmetic in the same order.
TEST(PredictionCoding, ReconstructionIsExactlyTheDecoders) {
    const std::vector<double> x = subband_tone(24);
    // A fixed codebook row (index 1234), the one taken from the tone by select_adpcm_pvq_default,
    // and no predictor are each run through the same checks.
    const PredictorCoefficients c = adpcm_vq_coefficients(1234);
    const PredictorCoefficients tone_row = select_adpcm_pvq_default(x.data(), 24, {1.87, -1.0, 0.0, 0.0}, 24).coefficients;
    const PredictionHistory start = {120.0, -80.0, 30.0, 5.0};
    // The null entry needs the cast so the initializer list has a single pointer type.
    for (const PredictorCoefficients* coefficients : {&c, &tone_row, static_cast<const PredictorCoefficients*>(nullptr)}) {
        const QuantizerChoice q = make_quantizer_choice(11, 30);
        const PredictionSpanResult r =
            encode_prediction_span(x.data(), 24, q, start, coefficients ? coefficients->data() : nullptr);
        ASSERT_EQ(r.codes.size(), 24u);
        EXPECT_EQ(r.reconstruction, decode(r.codes, q, start, coefficients));
        // After the span, the history holds the last four reconstructions, newest first.
        EXPECT_EQ(r.history, (PredictionHistory{r.reconstruction[23], r.reconstruction[22], r.reconstruction[21],
                                                r.reconstruction[20]}));
        double error = 0.0;
        for (std::size_t t = 0; t < 24; ++t) error += (x[t] - r.reconstruction[t]) * (x[t] - r.reconstruction[t]);
        // The MSE is compared exactly, so the encoder's sum of squared errors over t = 0..23,
        // divided by 24, must come out bit-equal to this accumulation.
        EXPECT_EQ(r.mse, error / 24);
    }
}

// Near full scale a decoder saturates: it holds every subband sample in 24
// bits, so the prediction, the dequantised residual and their sum are each
// limited to -2^23 .. 2^23 - 1, and it predicts from the saturated samples.
// The closed loop must do the same or drift from what is decoded: a band held
// at full scale (a clipped bass note) under a predictor whose taps sum past 1;
// a residual past the range (a tone swinging against a poor prediction); a
// reconstruction that a coarse step would push over the top.
TEST(PredictionCoding, SaturatesAsTheDecoderDoesAtTheEdgeOfTheRange) {
    // 24-bit signed saturation: -2^23 = -8388608 up to 2^23 - 1 = 8388607.
    const auto sat = [](double v) { return std::clamp(v, -8388608.0, 8388607.0); };
    struct Case {
        const char* name;
        std::array<double, 8> target;
        PredictionHistory history;
        PredictorCoefficients taps;
        QuantizerChoice q;
    };
    // 8388000 is 607 below the largest value, so a prediction whose taps sum past 1 overshoots and
    // must be clamped.
    const double top = 8388000.0;
    const Case cases[] = {
        {"held at full scale", {top, top, top, top, top, top, top, top}, {top, top, top, top}, {1.9, -0.3, 0.2, 0.1},
         make_quantizer_choice(16, 45)},
        {"residual past the range", {7.5e6, 7.0e6, 6.0e6, 4.0e6, 1.0e6, -2.0e6, -5.0e6, -7.5e6},
         {-6.0e6, -5.5e6, -4.0e6, -2.0e6}, {0.9, 0.0, 0.0, 0.0}, make_quantizer_choice(16, 45)},
        {"pushed over the top", {8388600.0, 8388607.0, 8388500.0, 8388607.0, 8388000.0, 8388607.0, 8388607.0, 8388400.0},
         {8388607.0, 8388607.0, 8388607.0, 8388607.0}, {0.98, 0.0, 0.0, 0.0}, make_quantizer_choice(8, 40)},
    };
    for (const Case& c : cases) {
        const PredictionBlock8 r = encode_prediction_block8(c.target.data(), c.q, c.history, c.taps.data());
        PredictionHistory h = c.history;
        double error = 0.0;
        for (std::size_t t = 0; t < 8; ++t) {
            // The prediction is clamped first. In the held case the taps sum to 1.9, so 1.9 x
            // 8388000 is about 15.9e6, which clamps to 8388607, and the residual to code is only
            // -607.
            const double p = sat(c.taps[0] * h[0] + c.taps[1] * h[1] + c.taps[2] * h[2] + c.taps[3] * h[3]);
            // The dequantised residual is clamped on its own, then the sum is clamped again; all
            // three clamps are needed to match the decoder.
            const double y = sat(sat(r.codes[t] * c.q.scaled_step) + p);
            ASSERT_EQ(r.reconstruction[t], y) << c.name << " sample " << t;
            // The clamped value, not the raw sum, feeds the next prediction, as in the decoder.
            h = {y, h[0], h[1], h[2]};
            error += (c.target[t] - y) * (c.target[t] - y);
        }
        EXPECT_EQ(r.history, h) << c.name;
        EXPECT_EQ(r.mse, error / 8) << c.name;
        // Each scale of the all-scales search saturates the same way.
        const auto all = prediction_block8_mse_by_scale(c.target.data(), c.q.abits, c.history, c.taps.data());
        for (std::uint8_t s = 0; s < 63; ++s) {
            const QuantizerChoice q = make_quantizer_choice(c.q.abits, s);
            ASSERT_EQ(all[s], encode_prediction_block8(c.target.data(), q, c.history, c.taps.data()).mse)
                << c.name << " scale " << int(s);
        }
    }
    // Saturating, the band held at full scale costs next to nothing; coded as
    // if the decoder added the whole prediction, it would land far below.
    const PredictionBlock8 held =
        encode_prediction_block8(cases[0].target.data(), cases[0].q, cases[0].history, cases[0].taps.data());
    // Because the clamped prediction lands within 607 of the target, the held band codes to within
    // one step.
    EXPECT_LT(held.mse, cases[0].q.scaled_step * cases[0].q.scaled_step);
}

TEST(PredictionCoding, PredictionShrinksTheResidualOfATone) {
    const std::vector<double> x = subband_tone(32);
    const PvqChoice row = select_adpcm_pvq_default(x.data(), 32, {1.87, -1.0, 0.0, 0.0}, 24);
    const QuantizerChoice q = make_quantizer_choice(8, 20);  // coarse: step 38, range +-16 steps
    // The history is seeded from the first four samples (newest x[3] first), so the span starting
    // at sample 4 has a real past to predict from.
    const PredictionHistory h = {x[3], x[2], x[1], x[0]};
    const auto plain = encode_prediction_span(x.data() + 4, 28, q, h, nullptr);
    const auto predicted = encode_prediction_span(x.data() + 4, 28, q, h, row.coefficients.data());
    // A tone is predictable, so with the selected row the error must fall more than a hundredfold
    // below coding without prediction.
    EXPECT_LT(predicted.mse, plain.mse / 100);
}

// An 8-sample span and the fixed 8-sample block must agree field for field, bit for bit.
TEST(PredictionCoding, Block8MatchesTheSpanForm) {
    const std::vector<double> x = subband_tone(8);
    const PredictorCoefficients c = adpcm_vq_coefficients(77);
    const QuantizerChoice q = make_quantizer_choice(14, 25);
    const PredictionHistory h = {1.0, 2.0, -3.0, 4.0};
    const PredictionBlock8 b = encode_prediction_block8(x.data(), q, h, c.data());
    const PredictionSpanResult s = encode_prediction_span(x.data(), 8, q, h, c.data());
    EXPECT_EQ(std::vector<std::int32_t>(b.codes.begin(), b.codes.end()), s.codes);
    EXPECT_EQ(std::vector<double>(b.reconstruction.begin(), b.reconstruction.end()), s.reconstruction);
    EXPECT_EQ(b.history, s.history);
    EXPECT_EQ(b.mse, s.mse);
}

TEST(PredictionCoding, NothingCodedWithoutPredictionIsSilence) {
    const double x[8] = {3.0, -4.0, 0.0, 1.0, 2.0, 0.0, 0.0, 0.0};
    const PredictionHistory h = {7.0, 7.0, 7.0, 7.0};
    // A default QuantizerChoice codes nothing here. Without prediction each reconstruction is 0,
    // whatever the history of 7s holds.
    const PredictionBlock8 b = encode_prediction_block8(x, QuantizerChoice{}, h, nullptr);
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(b.codes[t], 0);
        EXPECT_EQ(b.reconstruction[t], 0.0);
    }
    // The history becomes the last four reconstructions, which are all zero.
    EXPECT_EQ(b.history, (PredictionHistory{}));
    // The error is the whole input energy: (9 + 16 + 0 + 1 + 4 + 0 + 0 + 0) / 8 = 3.75.
    EXPECT_EQ(b.mse, (9.0 + 16.0 + 1.0 + 4.0) / 8);
}

// The all-scales form must give each scale exactly the MSE of a single call,
// also where codes clamp, with and without prediction, for every ABITS.
TEST(PredictionCoding, AllScalesAtOnceMatchSingleCalls) {
    tq::testing::TestRandom random(21);
    const double inf = std::numeric_limits<double>::infinity();
    for (int trial = 0; trial < 60; ++trial) {
        // ABITS cycles through 8..26 over the trials.
        const auto abits = static_cast<std::uint8_t>(8 + trial % 19);
        // Three levels exercise saturation (1e7), ordinary values (300) and values far below one
        // step (1e-3).
        const double level = trial % 3 == 0 ? 1e7 : (trial % 3 == 1 ? 300.0 : 1e-3);
        double x[8];
        for (double& v : x) v = level * random.next_uniform();
        // An infinite target makes the MSE NaN, and NaN never compares equal, so NaN results are
        // matched by isnan below.
        if (trial == 7) x[3] = inf;
        if (trial == 8) x[5] = -inf;
        const PredictionHistory h = {level * random.next_uniform(), level * random.next_uniform(),
                                     level * random.next_uniform(), level * random.next_uniform()};
        // A random codebook row, index below 4096.
        const PredictorCoefficients c = adpcm_vq_coefficients(static_cast<std::uint16_t>(random.next_u64() % 4096));
        for (const double* coefficients : {c.data(), static_cast<const double*>(nullptr)}) {
            const auto all = prediction_block8_mse_by_scale(x, abits, h, coefficients);
            for (std::uint8_t s = 0; s < 63; ++s) {
                const double one = encode_prediction_block8(x, make_quantizer_choice(abits, s), h, coefficients).mse;
                if (std::isnan(one)) {
                    ASSERT_TRUE(std::isnan(all[s])) << trial << " " << int(s);
                } else {
                    ASSERT_EQ(all[s], one) << trial << " abits " << int(abits) << " scale " << int(s);
                }
            }
        }
    }
    const PredictionHistory h{};
    const double x[8] = {};
    expect_throw_message<std::invalid_argument>([&] { prediction_block8_mse_by_scale(nullptr, 8, h, nullptr); },
                                                "null ADPCM target block");
    expect_throw_message<std::invalid_argument>([&] { prediction_block8_mse_by_scale(x, 27, h, nullptr); },
                                                "direct NFE quantizer requires ABITS 8..26");
}

// An empty span returns at once with the history unchanged and zero MSE, even with a null target
// and an invalid ABITS of 5.
TEST(PredictionCoding, EmptySpanAndErrors) {
    const PredictionHistory h = {1.0, 2.0, 3.0, 4.0};
    QuantizerChoice bad = make_quantizer_choice(8, 1);
    bad.abits = 5;
    const PredictionSpanResult empty = encode_prediction_span(nullptr, 0, bad, h, nullptr);
    EXPECT_TRUE(empty.codes.empty());
    EXPECT_EQ(empty.history, h);
    EXPECT_EQ(empty.mse, 0.0);
    const double x[8] = {};
    // With one sample requested, a null target throws.
    expect_throw_message<std::invalid_argument>([&] { encode_prediction_span(nullptr, 1, QuantizerChoice{}, h, nullptr); },
                                                "null prediction span target");
    expect_throw_message<std::invalid_argument>([&] { encode_prediction_block8(nullptr, QuantizerChoice{}, h, nullptr); },
                                                "null ADPCM target block");
    expect_throw_message<std::invalid_argument>([&] { encode_prediction_block8(x, bad, h, nullptr); },
                                                "direct NFE quantizer requires ABITS 8..26");
}

}  // namespace
