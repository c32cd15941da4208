// ADPCM prediction as a rate tool: scale search, closed-loop reconstruction
// of a payload, and the allocator's decisions, checks and fall-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dts/bitstream/dts_bit_writer.h"
#include "dts/bitstream/payload_writer.h"
#include "dts/bitstream/primary_header_writer.h"
#include "dts/bitstream/side_info_writer.h"
#include "dts/stereo/adpcm_rate_allocator.h"
#include "dts/quant/adpcm_vq.h"
#include "numeric/det_math.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;
using tq::testing::expect_throw_message;

// One channel's subband block: 32 slots of 32 bands, so sample (t, b) sits at offset 32 * t + b
// and channel c starts at c * kBlock.
constexpr std::size_t kBlock = 1024;

// Joined subband blocks: band b of channel c at slot t. Tones are smooth from
// slot to slot (well predicted); noise is not.
std::vector<double> tonal_subbands(std::size_t channels, double amplitude = 3000.0) {
    // Each channel takes one kBlock run laid out as 32 * t + b. The phase steps by 0.013 * b per
    // slot, so low bands move slowly: band 0 never changes over t and is perfectly predictable.
    // Amplitude falls as 1 / (1 + 0.1 b), and each channel is offset by 0.5 rad.
    std::vector<double> v(channels * kBlock);
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t t = 0; t < 32; ++t)
            for (std::size_t b = 0; b < 32; ++b)
                v[c * kBlock + 32 * t + b] =
                    amplitude * tq::dm::sin(0.21 + 0.013 * static_cast<double>(b) * static_cast<double>(t + 1) +
                                            0.5 * static_cast<double>(c)) /
                    (1.0 + 0.1 * static_cast<double>(b));
    return v;
}

// Same length and amplitude as the tones, so the two signals differ only in how predictable they
// are.
std::vector<double> noise_subbands(std::size_t channels, double amplitude = 3000.0) {
    return tq::testing::white_noise(channels * kBlock, amplitude, 99);
}

// Subframe s covers slots 8s..8s+7. For example, s = 1, c = 0, b = 3 reads offsets 259, 291, ...
// up to 483, in steps of 32.
std::array<double, 8> band8(const std::vector<double>& v, std::size_t s, std::size_t c, std::size_t b) {
    std::array<double, 8> x;
    for (std::size_t i = 0; i < 8; ++i) x[i] = v[c * kBlock + 32 * (8 * s + i) + b];
    return x;
}

// A baseline payload as the adaptive allocator builds one: four subframes,
// SSC 1, SUBS = VQSUB = 32, 5-bit ABITS; each band at the ABITS `abits(c, b)`
// gives it (0: uncoded) with the smallest scale that holds its peak.
CorePayload fixed_payload(const std::vector<double>& v, const std::function<std::uint8_t(std::size_t, std::size_t)>& abits) {
    // The channel count comes from the sample count, so v must hold whole kBlock runs.
    const std::uint32_t channels = static_cast<std::uint32_t>(v.size() / kBlock);
    CorePayload p;
    p.header = make_primary_audio_header(channels, 32, 32);
    p.header.SUBFS = 4;
    for (auto& bhuff : p.header.BHUFF) bhuff = 6;
    for (std::size_t s = 0; s < 4; ++s) {
        CoreSubframe sub;
        sub.side = make_subframe_side_info(p.header, channels, 1);
        // 256 codes per channel hold 8 samples for each of 32 bands at 8 * b + i. Uncoded bands
        // keep their zeros.
        sub.codes.assign(channels, std::vector<std::int32_t>(256, 0));
        // Uncoded bands keep a default QuantizerChoice and the side info from
        // make_subframe_side_info.
        sub.quantizers.assign(channels, std::vector<QuantizerChoice>(32));
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t b = 0; b < 32; ++b) {
                const std::uint8_t a = abits(c, b);
                if (a == 0) continue;
                const auto x = band8(v, s, c, b);
                // Both ABITS arguments are a, so the band is held to the ABITS the callback asked
                // for.
                const QuantizerChoice q = choose_baseline_quantizer(x.data(), 8, a, a);
                sub.quantizers[c][b] = q;
                // ABITS and SCALES mirror the chosen quantizer, because the writer and
                // decoded_squared_error read the side info, not sub.quantizers.
                sub.side.ABITS[c][b] = q.abits;
                sub.side.SCALES[c][b] = q.scale_index;
                for (std::size_t i = 0; i < 8; ++i) sub.codes[c][8 * b + i] = nfe_quantize(x[i], q);
            }
        }
        p.subframes.push_back(sub);
    }
    return p;
}

// Every subframe, channel and band gets a distinct weight 1 + 0.01 (b + 3s + 7c). For example, s =
// 2, c = 1, b = 5 gives 1.18, so a weighted sum exposes any index mix-up.
PsychoFrame flat_psycho(std::size_t channels) {
    PsychoFrame f;
    f.subframes.assign(4, PsychoSubframe(channels));
    for (std::size_t s = 0; s < 4; ++s)
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t b = 0; b < 32; ++b)
                f.subframes[s][c][b].perceptual_weight = 1.0 + 0.01 * static_cast<double>(b + 3 * s + 7 * c);
    return f;
}

// The serialised bitstream, so tests can check that a payload came out byte-for-byte unchanged.
std::vector<std::uint8_t> payload_bytes(const CorePayload& p) {
    DtsBitWriter w;
    write_baseline_payload(w, p);
    return w.bytes;
}

// What a decoder rebuilds from the payload: per band, code x step plus the
// prediction from its own history, the history running on across subframes.
// Returns the summed squared error against the subband samples per channel.
double decoded_squared_error(const std::vector<double>& v, const CorePayload& p, std::vector<double> history) {
    const std::size_t channels = v.size() / kBlock;
    // Each channel has 128 history values: 4 per band at 4 * b. An empty argument is padded to all
    // zeros, which means a cold start.
    history.resize(128 * channels, 0.0);
    double error = 0.0;
    for (std::size_t s = 0; s < 4; ++s) {
        const CoreSubframe& sub = p.subframes[s];
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t b = 0; b < 32; ++b) {
                double* h = history.data() + 128 * c + 4 * b;
                // With PMODE off the taps stay zero, so the prediction is 0 and y is just code *
                // step.
                PredictorCoefficients k{};
                if (sub.side.PMODE[c][b]) k = adpcm_vq_coefficients(sub.side.PVQ[c][b]);
                // The quantizer is rebuilt from the transmitted ABITS and SCALES, so only what the
                // bitstream carries counts.
                const QuantizerChoice q = make_quantizer_choice(sub.side.ABITS[c][b], sub.side.SCALES[c][b]);
                const auto x = band8(v, s, c, b);
                for (std::size_t i = 0; i < 8; ++i) {
                    const double pred = k[0] * h[0] + k[1] * h[1] + k[2] * h[2] + k[3] * h[3];
                    const double y = sub.codes[c][8 * b + i] * q.scaled_step + pred;
                    error += (x[i] - y) * (x[i] - y);
                    // h[0] is the newest sample. The history is never reset between subframes, so
                    // a band's predictor keeps running across the whole frame.
                    h[3] = h[2];
                    h[2] = h[1];
                    h[1] = h[0];
                    h[0] = y;
                }
            }
        }
    }
    return error;
}

std::size_t predicted_bands(const CorePayload& p) {
    std::size_t n = 0;
    for (const auto& sub : p.subframes)
        for (const auto& row : sub.side.PMODE)
            for (const auto m : row) n += m;
    return n;
}

TEST(AdpcmRateAllocator, ResidualScaleSearchTakesTheFirstLowestError) {
    const std::vector<double> v = tonal_subbands(1);
    const PredictorCoefficients taps = adpcm_vq_coefficients(2047);
    const PredictionHistory h{900.0, -400.0, 120.0, 7.0};
    // 8 and 26 are the two ends of the allowed residual ABITS range, and 11 and 17 lie inside it.
    for (const std::uint8_t abits : {8, 11, 17, 26}) {
        // A null tap pointer codes the block without prediction.
        for (const double* k : {static_cast<const double*>(nullptr), taps.data()}) {
            const auto x = band8(v, 1, 0, 3);
            const ResidualScaleSearch r = search_residual_scale(x.data(), h, k, abits);
            std::uint8_t best = 0;
            double best_mse = std::numeric_limits<double>::infinity();
            // Brute force over scale indices 0..62. The strict < keeps the lowest index among
            // equal errors, which is the "first lowest" the search must match.
            for (std::uint8_t s = 0; s <= 62; ++s) {
                const double mse = encode_prediction_block8(x.data(), make_quantizer_choice(abits, s), h, k).mse;
                if (mse < best_mse) {
                    best_mse = mse;
                    best = s;
                }
            }
            ASSERT_TRUE(r.found);
            EXPECT_EQ(r.quantizer.scale_index, best);
            EXPECT_EQ(r.quantizer.abits, abits);
            // Exact equality: the search must produce the same MSE as a direct encode at that
            // scale.
            EXPECT_EQ(r.coding.mse, best_mse);
            // Re-encoding at the chosen scale must reproduce the codes and the outgoing history
            // the search returned.
            const PredictionBlock8 again = encode_prediction_block8(x.data(), r.quantizer, h, k);
            EXPECT_EQ(r.coding.codes, again.codes);
            EXPECT_EQ(r.coding.history, again.history);
        }
    }
    // Silence: every scale codes zeros exactly; the first (index 0) stays.
    const std::array<double, 8> zeros{};
    EXPECT_EQ(search_residual_scale(zeros.data(), {}, nullptr, 12).quantizer.scale_index, 0);

    expect_throw_message<std::invalid_argument>([] { search_residual_scale(nullptr, {}, nullptr, 12); },
                                                "null ADPCM rate target");
    // 7 and 27 sit just outside the 8..26 range.
    for (const std::uint8_t bad : {7, 27})
        expect_throw_message<std::invalid_argument>(
            [&] { search_residual_scale(zeros.data(), {}, nullptr, bad); }, "ADPCM residual ABITS must be 8..26");
}

// The bounded all-scales search behind the scale searches: it may only give
// up when no scale can end at or below the ceiling, and otherwise returns the
// full search's figures exactly.
TEST(AdpcmRateAllocator, BoundedScaleSearchGivesUpOnlyWhenNoScaleReachesTheCeiling) {
    tq::testing::TestRandom random(5);
    int gave_up = 0, completed = 0;
    for (int round = 0; round < 300; ++round) {
        std::array<double, 8> x;
        const double amplitude = std::pow(10.0, 1.0 + 5.0 * (0.5 + 0.5 * random.next_uniform()));
        for (double& v : x) v = amplitude * random.next_uniform();
        const PredictionHistory h{amplitude * random.next_uniform(), amplitude * random.next_uniform(), 0.0, 0.0};
        // Walks the predictor table in steps of 13 modulo 4096. Odd rounds use those taps and even
        // rounds use none.
        const PredictorCoefficients taps = adpcm_vq_coefficients(static_cast<std::uint16_t>(round * 13 % 4096));
        const double* k = round % 2 ? taps.data() : nullptr;
        // round % 19 cycles ABITS over 8..26.
        const auto abits = static_cast<std::uint8_t>(8 + round % 19);
        const auto full = prediction_block8_mse_by_scale(x.data(), abits, h, k);
        const double best = *std::min_element(full.begin(), full.end());
        const double ceiling = best * std::pow(2.0, 3.0 * random.next_uniform());  // below or above the best
        std::array<double, 63> bounded{};
        // A true return means the bounded search finished, and then every one of the 63 figures
        // must equal the full search.
        if (prediction_block8_mse_by_scale_up_to(x.data(), abits, h, k, ceiling, bounded)) {
            ++completed;
            EXPECT_EQ(bounded, full);
        } else {
            ++gave_up;
            // Giving up is only allowed when even the best scale's MSE is above the ceiling.
            EXPECT_GT(best, ceiling);
        }
    }
    // Both outcomes must occur often in the 300 rounds, so neither branch goes untested.
    EXPECT_GT(gave_up, 50);
    EXPECT_GT(completed, 50);
}

TEST(AdpcmRateAllocator, ReconstructionIsTheDecodersAndCarriesHistory) {
    const std::vector<double> v = tonal_subbands(2);
    // Bands with b % 5 == 4 are uncoded. The rest take ABITS 10 + (b + c) % 6; for example, c = 1,
    // b = 6 gives 11.
    CorePayload p = fixed_payload(v, [](std::size_t c, std::size_t b) -> std::uint8_t { return b % 5 == 4 ? 0 : 10 + (b + c) % 6; });
    // Predict a few bands with arbitrary rows: the reconstruction must follow.
    for (auto& sub : p.subframes)
        for (std::size_t b = 0; b < 32; b += 3)
            if (sub.side.ABITS[1][b] != 0) {
                // The codes were quantised without prediction, so these rows change what the
                // decoder rebuilds. The test only checks that the reconstruction follows the
                // decoder. PVQ grows by 37 per band, reaching 1210 at b = 30.
                sub.side.PMODE[1][b] = 1;
                sub.side.PVQ[1][b] = static_cast<std::uint16_t>(100 + 37 * b);
            }
    // 256 values = 2 channels × 128 per channel, in the same layout as the decoder history.
    std::vector<double> carried(256);
    for (std::size_t i = 0; i < carried.size(); ++i) carried[i] = 50.0 * tq::dm::sin(0.7 * static_cast<double>(i));
    const PsychoFrame psycho = flat_psycho(2);
    const AdpcmReconstruction rec = reconstruct_adpcm_payload(v, p, carried, psycho);

    double error = 0.0, weighted = 0.0;
    for (std::size_t s = 0; s < 4; ++s)
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t b = 0; b < 32; ++b) {
                // band_mse is per sample, so times 8 gives the band's squared error.
                error += 8.0 * rec.band_mse[s][c][b];
                weighted += rec.band_mse[s][c][b] * psycho.subframes[s][c][b].perceptual_weight;
            }
    EXPECT_NEAR(error, decoded_squared_error(v, p, carried), 1e-9 * error);
    // Compared exactly, so the distortion must be the weighted per-band MSE summed to the
    // identical double.
    EXPECT_EQ(rec.distortion, weighted);
    // Band history runs on: subframe 0 enters with the carried values, the
    // next subframe with the last four reconstructed samples.
    EXPECT_EQ(rec.entering_history[0][1][5], (PredictionHistory{carried[128 + 20], carried[129 + 20], carried[130 + 20], carried[131 + 20]}));
    PredictorCoefficients k{};
    const CoreSubframe& sub0 = p.subframes[0];
    const double* taps = nullptr;
    // Band 6 is a multiple of 3 and not uncoded, so in each subframe this branch normally takes
    // the PVQ row.
    if (sub0.side.PMODE[1][6]) {
        k = adpcm_vq_coefficients(sub0.side.PVQ[1][6]);
        taps = k.data();
    }
    const auto x = band8(v, 0, 1, 6);
    const PredictionBlock8 first = encode_prediction_block8(x.data(), sub0.quantizers[1][6], rec.entering_history[0][1][6], taps);
    // Subframe 1 must enter with the last four samples subframe 0 rebuilt for that band.
    EXPECT_EQ(rec.entering_history[1][1][6], first.history);
    ASSERT_EQ(rec.final_history.size(), 256u);
    const CoreSubframe& sub3 = p.subframes[3];
    PredictorCoefficients k3{};
    const double* taps3 = nullptr;
    if (sub3.side.PMODE[1][6]) {
        k3 = adpcm_vq_coefficients(sub3.side.PVQ[1][6]);
        taps3 = k3.data();
    }
    const auto x3 = band8(v, 3, 1, 6);
    const PredictionBlock8 last =
        encode_prediction_block8(x3.data(), sub3.quantizers[1][6], rec.entering_history[3][1][6], taps3);
    // The final history uses the carried layout, so channel 1, band 6 sits at 128 + 24 onward.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rec.final_history[128 + 4 * 6 + i], last.history[i]);

    CorePayload wrong = p;
    // One quantizer fewer in channel 0 of subframe 2 is enough to break the shape check.
    wrong.subframes[2].quantizers[0].pop_back();
    expect_throw_message<std::invalid_argument>([&] { reconstruct_adpcm_payload(v, wrong, carried, psycho); },
                                                "ADPCM rate payload shape mismatch");
}

TEST(AdpcmRateAllocator, PredictionSavesBitsOnTonesWithoutAddingError) {
    const std::vector<double> v = tonal_subbands(2);
    // Every band is coded at ABITS 16, leaving room for prediction to cheapen the residuals.
    CorePayload p = fixed_payload(v, [](std::size_t, std::size_t) -> std::uint8_t { return 16; });
    const std::uint32_t base = measure_payload_bits(p);
    const PsychoFrame psycho = flat_psycho(2);
    const double plain_error = decoded_squared_error(v, p, {});

    for (const bool reinvest : {false, true}) {
        CorePayload q = p;
        AdpcmHistory history;
        AdpcmRateConfig config;
        config.reinvest_saved_bits = reinvest;
        // The carried history is not used, and the budget is exactly the plain payload.
        const AdpcmRateResult r = allocate_adpcm_rate(v, q, history, false, base, psycho, {}, config);
        EXPECT_TRUE(r.adpcm_kept);
        // More than a quarter of the 256 band-subframes (2 channels × 32 bands × 4 subframes) must
        // switch to prediction.
        EXPECT_GT(predicted_bands(q), 64u);
        EXPECT_EQ(r.final_payload_bits, measure_payload_bits(q));
        EXPECT_LE(r.final_payload_bits, base);
        // With reinvestment, the saved bits are spent back until fewer than 8 remain. Without it,
        // the saving must exceed 1000 bits.
        if (reinvest) EXPECT_GT(r.final_payload_bits + 8, base);  // spent down to less than one step
        else EXPECT_LT(r.final_payload_bits, base - 1000);
        const double error = decoded_squared_error(v, q, {});
        // Prediction may add at most 1% to the decoded squared error.
        EXPECT_LE(error, plain_error * 1.01);
        // The carried history is the decoder's last four samples of each band.
        ASSERT_TRUE(history.valid);
        ASSERT_EQ(history.values.size(), 256u);
        const AdpcmReconstruction rec = reconstruct_adpcm_payload(v, q, {}, psycho);
        // The stored history must match a decoder started from zeros on the final payload.
        EXPECT_EQ(history.values, rec.final_history);
    }
}

TEST(AdpcmRateAllocator, BandsThatPredictWorseStayDirect) {
    const std::vector<double> v = noise_subbands(2);
    CorePayload p = fixed_payload(v, [](std::size_t, std::size_t) -> std::uint8_t { return 12; });
    const std::uint32_t base = measure_payload_bits(p);
    AdpcmHistory history;
    AdpcmRateConfig config;
    config.reduction_error_ratio = 1e-12;  // no cheaper predicted coding can be this good
    config.reinvest_saved_bits = false;
    CorePayload q = p;
    const AdpcmRateResult r = allocate_adpcm_rate(v, q, history, false, base, flat_psycho(2), {}, config);
    // No band is predicted, and the payload is byte-identical to the input.
    EXPECT_EQ(predicted_bands(q), 0u);
    EXPECT_TRUE(r.adpcm_kept);
    EXPECT_EQ(r.final_payload_bits, base);
    EXPECT_EQ(payload_bytes(q), payload_bytes(p));
}

TEST(AdpcmRateAllocator, UncodedPayloadComesOutUnchanged) {
    const std::vector<double> v = tonal_subbands(2);
    CorePayload p = fixed_payload(v, [](std::size_t, std::size_t) -> std::uint8_t { return 0; });
    const std::uint32_t base = measure_payload_bits(p);
    EXPECT_EQ(base, 1717u);  // stereo side information alone
    CorePayload q = p;
    AdpcmHistory history;
    // A budget 5000 bits above the payload, yet with nothing coded the allocator has no band to
    // spend it on.
    const AdpcmRateResult r = allocate_adpcm_rate(v, q, history, false, base + 5000, flat_psycho(2), {}, {});
    EXPECT_TRUE(r.adpcm_kept);
    EXPECT_EQ(r.final_payload_bits, base);
    EXPECT_EQ(payload_bytes(q), payload_bytes(p));
    EXPECT_TRUE(history.valid);
    // All codes are zero and no band predicts, so every rebuilt sample and every history value is
    // 0.
    EXPECT_EQ(history.values, std::vector<double>(256, 0.0));
}

TEST(AdpcmRateAllocator, ReinvestmentAboveThePlainPayloadRestoresIt) {
    const std::vector<double> v = tonal_subbands(2);
    const CorePayload p = fixed_payload(v, [](std::size_t, std::size_t) -> std::uint8_t { return 12; });
    const std::uint32_t base = measure_payload_bits(p);
    CorePayload q = p;
    AdpcmHistory history;
    const PsychoFrame psycho = flat_psycho(2);
    // Given 4000 spare bits, the allocator returns the plain payload and reports that it did not
    // keep ADPCM.
    const AdpcmRateResult r = allocate_adpcm_rate(v, q, history, false, base + 4000, psycho, {}, {});
    EXPECT_FALSE(r.adpcm_kept);
    EXPECT_EQ(r.final_payload_bits, base);
    EXPECT_EQ(payload_bytes(q), payload_bytes(p));
    EXPECT_TRUE(history.valid);
    // The history then follows the plain payload, starting from zeros.
    EXPECT_EQ(history.values, reconstruct_adpcm_payload(v, q, {}, psycho).final_history);
}

TEST(AdpcmRateAllocator, CarriedHistoryOnlyWhenAskedValidAndWhole) {
    const std::vector<double> v = tonal_subbands(2);
    const CorePayload p = fixed_payload(v, [](std::size_t, std::size_t) -> std::uint8_t { return 14; });
    const std::uint32_t base = measure_payload_bits(p);
    const PsychoFrame psycho = flat_psycho(2);
    // Fills the history with 777 so that any use of it changes the coded bytes.
    auto run = [&](bool use, bool valid, std::size_t size) {
        CorePayload q = p;
        AdpcmHistory h;
        h.values.assign(size, 777.0);
        h.valid = valid;
        allocate_adpcm_rate(v, q, h, use, base, psycho, {}, {});
        return payload_bytes(q);
    };
    const auto fresh = run(false, true, 256);
    // An invalid history or a wrong-sized one (128 instead of 256 for stereo) is ignored, as if
    // none was supplied.
    EXPECT_EQ(run(true, false, 256), fresh);
    EXPECT_EQ(run(true, true, 128), fresh);
    // Only a requested, valid, full-sized history changes the outcome.
    EXPECT_NE(run(true, true, 256), fresh);
}

// Several calls carry more than one fault. The message each raises shows which check runs first.
TEST(AdpcmRateAllocator, ChecksInOrder) {
    const std::vector<double> v = tonal_subbands(2);
    const CorePayload p = fixed_payload(v, [](std::size_t, std::size_t) -> std::uint8_t { return 12; });
    const std::uint32_t base = measure_payload_bits(p);
    const PsychoFrame psycho = flat_psycho(2);
    auto call = [&](const std::vector<double>& subbands, CorePayload q, const PsychoFrame& f, std::uint32_t budget,
                    const AdpcmRateConfig& config) {
        AdpcmHistory h;
        allocate_adpcm_rate(subbands, q, h, false, budget, f, {}, config);
    };
    AdpcmRateConfig bad_range;
    bad_range.min_residual_abits = 7;
    AdpcmRateConfig bad_ratio;
    bad_ratio.reduction_error_ratio = 0.0;
    AdpcmRateConfig bad_tolerance;
    bad_tolerance.final_mse_tolerance = -1e-12;
    CorePayload three = p;
    three.subframes.pop_back();
    PsychoFrame short_psycho = psycho;
    short_psycho.subframes.pop_back();

    // Six channels together with a bad ABITS range: the channel count is checked before the
    // config.
    expect_throw_message<std::invalid_argument>([&] { call(tonal_subbands(6), p, psycho, base, bad_range); },
                                                "ADPCM rate allocator requires 1..5 channels");
    // Three payload subframes together with a bad range: the subframe count is checked before the
    // config.
    expect_throw_message<std::invalid_argument>([&] { call(v, three, psycho, base, bad_range); },
                                                "ADPCM rate allocator requires four subframes");
    // A short psycho frame fails the same subframe check.
    expect_throw_message<std::invalid_argument>([&] { call(v, p, short_psycho, base, bad_range); },
                                                "ADPCM rate allocator requires four subframes");
    expect_throw_message<std::invalid_argument>([&] { call(v, p, psycho, base, bad_range); },
                                                "invalid ADPCM residual ABITS range");
    AdpcmRateConfig inverted;
    inverted.min_residual_abits = 20;
    inverted.max_residual_abits = 19;
    expect_throw_message<std::invalid_argument>([&] { call(v, p, psycho, base, inverted); },
                                                "invalid ADPCM residual ABITS range");
    expect_throw_message<std::invalid_argument>([&] { call(v, p, psycho, base, bad_ratio); },
                                                "invalid ADPCM reduction error ratio");
    expect_throw_message<std::invalid_argument>([&] { call(v, p, psycho, base, bad_tolerance); },
                                                "invalid ADPCM final MSE tolerance");
    // One channel of subbands against a stereo payload, with a valid config, fails the shape
    // check.
    expect_throw_message<std::invalid_argument>([&] { call(tonal_subbands(1), p, psycho, base, {}); },
                                                "ADPCM rate payload shape mismatch");
    // One bit short of the plain payload is a runtime_error, not an argument error.
    expect_throw_message<std::runtime_error>([&] { call(v, p, psycho, base - 1, {}); },
                                             "base payload exceeds ADPCM rate target");
}

}  // namespace
