/*
 * The psychoacoustic model is tested from subband blocks laid out as 1024 doubles per channel: 32
 * slots of 32 bands, read as four subframes of eight slots. The tests cover band statistics, the
 * absolute threshold, spreading, temporal and cross-channel masking, and the perceptual weights
 * built from them. They also cover history carried between frames, config and shape validation,
 * and the weighted-error sum. A final check reruns this binary in a child process with AVX2 and
 * FMA disabled through GLIBC_TUNABLES, and requires the child's hash of every computed band to
 * equal the parent's.
 */
#include "dts/psycho/psycho_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/det_math.h"
#include "platform/executable_path.h"
#include "testing/process.h"
#include "testing/signals.h"

namespace {

using tq::dts::analyze_psycho;
using tq::dts::analyze_psycho_with_history;
using tq::dts::analyze_psycho_without_history;
using tq::dts::PsychoBand;
using tq::dts::PsychoBandMse;
using tq::dts::PsychoConfig;
using tq::dts::PsychoFrame;
using tq::dts::PsychoHistory;

// A NaN field must be rejected even though it fails every comparison.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Subband blocks of a few channels, joined as the stereo path keeps them.
struct Blocks {
    // Every sample starts at zero, so bands left unset are silent.
    explicit Blocks(std::size_t channels) : values(channels * 1024, 0.0) {}
    // Channel c, slot, band maps to c * 1024 + slot * 32 + band; for example, channel 1, slot 9,
    // band 3 is index 1315.
    double& at(std::size_t c, std::size_t slot, std::size_t band) { return values[c * 1024 + slot * 32 + band]; }
    // The 8 samples of band b in subframe s.
    void set(std::size_t c, std::size_t s, std::size_t b, const std::array<double, 8>& x) {
        // Subframe s covers slots 8s .. 8s + 7.
        for (std::size_t i = 0; i < 8; ++i) at(c, 8 * s + i, b) = x[i];
    }
    // The same 8 samples in all four subframes: a stationary signal.
    void set_all(std::size_t c, std::size_t b, const std::array<double, 8>& x) {
        for (std::size_t s = 0; s < 4; ++s) set(c, s, b, x);
    }
    std::vector<double> values;
};

// A steady tone in a subband: period 4, the same energy in every subframe.
constexpr std::array<double, 8> kTone = {0.3, 0.1, -0.3, -0.1, 0.3, 0.1, -0.3, -0.1};

Blocks noise_blocks(std::size_t channels, std::uint64_t seed, double amplitude) {
    Blocks blocks(channels);
    tq::testing::TestRandom random(seed);
    // Seeded, so the same seed always yields the same blocks.
    for (double& v : blocks.values) v = amplitude * random.next_uniform();
    return blocks;
}

double mean_square(const std::array<double, 8>& x) {
    double sum = 0.0;
    for (double v : x) sum += v * v;
    // Multiplying by 0.125 divides by the 8 samples. For kTone: (0.09 + 0.01 + 0.09 + 0.01) x 2 /
    // 8 = 0.05.
    return sum * 0.125;
}

// The largest band energy in the frame, over all subframes and channels; 0 for silence.
double largest_energy(const PsychoFrame& frame) {
    double m = 0.0;
    for (const auto& subframe : frame.subframes)
        for (const auto& channel : subframe)
            for (const PsychoBand& band : channel) m = std::max(m, band.energy);
    return m;
}

TEST(PsychoConfigChecks, MessagesInOrderAndNanFails) {
    // Requires an invalid_argument carrying exactly this message; returning without a throw is a
    // failure.
    const auto expect_error = [](std::size_t channels, const PsychoConfig& config, const std::string& message) {
        Blocks blocks(channels);
        try {
            analyze_psycho_without_history(blocks.values, config);
            ADD_FAILURE() << "no error, expected " << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message);
        }
    };
    const std::string channels = "TQ Psycho requires 1..5 channels";
    const std::string ath = "invalid psycho ATH floor";
    const std::string masking = "invalid psycho masking strength";
    const std::string floor = "invalid psycho high-band floor";
    const std::string controls = "invalid TQ Psycho v2 temporal/cross-channel controls";

    expect_error(0, PsychoConfig{}, channels);
    expect_error(6, PsychoConfig{.ath_floor = 0.0}, channels);  // channels are checked first

    // Where two fields are bad, the expected message is the earlier check's. The order is ATH
    // floor, then masking strength, then high-band floor, then the temporal and cross-channel
    // controls.
    const struct {
        std::function<void(PsychoConfig&)> change;
        const std::string& message;
    } cases[] = {
        {[](PsychoConfig& c) { c.ath_floor = 0.0; }, ath},
        {[](PsychoConfig& c) { c.ath_floor = -1e-8; }, ath},
        {[](PsychoConfig& c) { c.ath_floor = kNan; }, ath},
        {[](PsychoConfig& c) { c.ath_floor = kNan; c.masking_strength = -1.0; }, ath},
        {[](PsychoConfig& c) { c.masking_strength = -1e-12; }, masking},
        {[](PsychoConfig& c) { c.masking_strength = kNan; }, masking},
        {[](PsychoConfig& c) { c.masking_strength = -1.0; c.high_band_floor = 0.0; }, masking},
        {[](PsychoConfig& c) { c.high_band_floor = 0.0; }, floor},
        {[](PsychoConfig& c) { c.high_band_floor = 1.0000001; }, floor},
        {[](PsychoConfig& c) { c.high_band_floor = kNan; }, floor},
        {[](PsychoConfig& c) { c.high_band_floor = 2.0; c.temporal_strength = -1.0; }, floor},
        {[](PsychoConfig& c) { c.temporal_strength = -0.1; }, controls},
        {[](PsychoConfig& c) { c.temporal_strength = kNan; }, controls},
        {[](PsychoConfig& c) { c.temporal_factor = -0.1; }, controls},
        {[](PsychoConfig& c) { c.temporal_factor = 1.1; }, controls},
        {[](PsychoConfig& c) { c.temporal_factor = kNan; }, controls},
        {[](PsychoConfig& c) { c.attack_release = -0.1; }, controls},
        {[](PsychoConfig& c) { c.attack_release = 1.1; }, controls},
        {[](PsychoConfig& c) { c.attack_release = kNan; }, controls},
        {[](PsychoConfig& c) { c.cross_channel_strength = -0.1; }, controls},
        {[](PsychoConfig& c) { c.cross_channel_strength = kNan; }, controls},
    };
    for (const auto& c : cases) {
        // Each case starts from defaults and changes only the fields shown.
        PsychoConfig config;
        c.change(config);
        expect_error(2, config, c.message);
    }

    // Limits that are allowed, and the fields that are not checked at all.
    PsychoConfig edges{.masking_strength = 0.0, .high_band_floor = 1.0, .temporal_strength = 0.0,
                       .temporal_factor = 1.0, .attack_release = 0.0, .cross_channel_strength = 0.0};
    edges.lower_spreading_slope = kNan;
    edges.upper_spreading_slope = -3.0;
    edges.tonality_weight = kNan;
    edges.transient_weight = -1.0;
    // Every channel count 1..5 is allowed.
    for (std::size_t ch = 1; ch <= 5; ++ch) {
        Blocks blocks = noise_blocks(ch, 7, 0.1);
        EXPECT_NO_THROW(analyze_psycho_without_history(blocks.values, edges)) << ch;
    }
}

TEST(PsychoConfigChecks, DefaultsAreTheEncodersValues) {
    const PsychoConfig c;
    const std::array<double, 11> fields = {c.ath_floor,          c.masking_strength,       c.lower_spreading_slope,
                                           c.upper_spreading_slope, c.tonality_weight,     c.transient_weight,
                                           c.high_band_floor,    c.temporal_strength,      c.temporal_factor,
                                           c.attack_release,     c.cross_channel_strength};
    // Listed in the same field order as above.
    const std::array<double, 11> expected = {1e-8, 0.2, 7.0, 11.0, 0.65, 0.55, 0.55, 0.18, 0.55, 0.8, 0.08};
    EXPECT_EQ(fields, expected);
}

TEST(PsychoModel, SilenceGivesUnitWeightsAndZeroHistory) {
    for (double level : {0.0, 1e-16}) {  // 1e-16 has an energy of 1e-32: still silence
        Blocks blocks(2);
        for (double& v : blocks.values) v = level;
        PsychoHistory history;
        // Three rows for a two-channel frame do not match its shape, so the 5.0 row must not be
        // used and the history is rebuilt.
        history.rows.assign(3, {});
        history.rows[0].fill(5.0);
        const PsychoFrame frame = analyze_psycho_with_history(blocks.values, history, PsychoConfig{});
        ASSERT_EQ(frame.subframes.size(), 4u);
        for (const auto& subframe : frame.subframes) {
            ASSERT_EQ(subframe.size(), 2u);
            for (const auto& channel : subframe) {
                for (const PsychoBand& band : channel) {
                    // DOUBLE_EQ, since level squared is the mean of eight equal squares.
                    EXPECT_DOUBLE_EQ(band.energy, level * level);
                    EXPECT_EQ(band.peak, level);
                    EXPECT_EQ(band.attack, 0.0);
                    EXPECT_EQ(band.masking_threshold, 0.0);
                    EXPECT_EQ(band.temporal_mask, 0.0);
                    EXPECT_EQ(band.cross_channel_mask, 0.0);
                    // Below the silence level, every masking term is zero and each weight is
                    // exactly 1.
                    EXPECT_EQ(band.perceptual_weight, 1.0);
                }
            }
        }
        EXPECT_TRUE(history.valid);
        // The history is replaced by one zero row per channel and marked valid.
        ASSERT_EQ(history.rows.size(), 2u);
        for (const auto& row : history.rows)
            for (double v : row) EXPECT_EQ(v, 0.0);
    }
}

TEST(PsychoModel, BandStatistics) {
    // A lone 0.8 among eight samples: rms = sqrt(0.64 / 8) = sqrt(0.08), about 0.283.
    const double imp_rms = std::sqrt(0.08);
    // Crest is (peak / rms - 1.45) / 2.55, clamped to 0..1; for the impulse, (2.828 - 1.45) / 2.55
    // is about 0.54. Tonality is the magnitude of the normalised lag-1 correlation, so alternating
    // signs (correlation -1) give 1.
    const struct {
        std::array<double, 8> x;
        // For the ramp, the lag-1 products sum to 1.68, and the first and last seven squares sum
        // to 1.40 and 2.03.
        double energy, rms, peak, tonality, crest;
    } cases[] = {
        // Alternating signs: a pure tone at the band's edge, fully correlated at lag 1.
        {{0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5}, 0.25, 0.5, 0.5, 1.0, 0.0},
        // A lone impulse: no lag-1 energy, a high crest.
        {{0.8, 0, 0, 0, 0, 0, 0, 0}, 0.08, imp_rms, 0.8, 0.0, (0.8 / imp_rms - 1.45) / 2.55},
        // A faint impulse: the same crest, and the frame is still not silent.
        {{0, 0, 0, 1e-3, 0, 0, 0, 0}, 1.25e-7, std::sqrt(1.25e-7), 1e-3, 0.0, (1e-3 / std::sqrt(1.25e-7) - 1.45) / 2.55},
        // A ramp: lag-1 correlation below 1.
        {{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}, 2.04 / 8, std::sqrt(2.04 / 8), 0.8,
         1.68 / std::sqrt(1.40 * 2.03), (0.8 / std::sqrt(2.04 / 8) - 1.45) / 2.55},
    };
    for (const auto& c : cases) {
        Blocks blocks(1);
        // Only band 17 of subframe 2 carries signal; the rest of the frame is silent.
        blocks.set(0, 2, 17, c.x);
        const PsychoBand band = analyze_psycho_without_history(blocks.values, PsychoConfig{}).subframes[2][0][17];
        EXPECT_NEAR(band.energy, c.energy, 1e-15);
        EXPECT_NEAR(band.rms, c.rms, 1e-15);
        EXPECT_EQ(band.peak, c.peak);
        EXPECT_NEAR(band.tonality, c.tonality, 1e-14);
        EXPECT_NEAR(band.crest, std::clamp(c.crest, 0.0, 1.0), 1e-14);
    }
}

// The absolute threshold, measured with every other masking term off: the
// threshold over M x ATH floor is the band's normalised hearing threshold.
TEST(PsychoModel, AbsoluteThresholdCurve) {
    Blocks blocks(1);
    blocks.set_all(0, 10, kTone);
    // Spreading, temporal and cross-channel masking are switched off, leaving the absolute
    // threshold scaled by M and the ATH floor.
    const PsychoConfig ath_only{.masking_strength = 0.0, .temporal_strength = 0.0, .cross_channel_strength = 0.0};
    const PsychoFrame frame = analyze_psycho_without_history(blocks.values, ath_only);
    // M is the tone's energy, 0.05.
    const double m = largest_energy(frame);

    std::array<double, 32> expected{};
    for (int b = 0; b < 32; ++b) {
        // The band centre in kHz, with bands 0.75 kHz wide; band 4 centres on 3.375 kHz. It is
        // floored at 0.02 to keep the power term finite.
        const double f = std::max((b + 0.5) * 0.75, 0.02);
        // The hearing threshold in dB, clamped to -10..80 dB before conversion to a power ratio.
        double a = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * std::pow(f, 4.0);
        expected[b] = std::pow(10.0, std::clamp(a, -10.0, 80.0) / 10.0);
    }
    // Normalised to the quietest band, which therefore sits at exactly M x 1e-8.
    const double lowest = *std::min_element(expected.begin(), expected.end());
    for (int b = 0; b < 32; ++b) {
        // Subframe 1 of a stationary tone; 1e-8 is the default ATH floor.
        const double t = frame.subframes[1][0][b].masking_threshold / (m * 1e-8);
        EXPECT_NEAR(t, expected[b] / lowest, 1e-9 * expected[b] / lowest) << "band " << b;
    }
    EXPECT_NEAR(frame.subframes[0][0][4].masking_threshold / (m * 1e-8), 1.0, 1e-12);  // 3.375 kHz: the quietest
}

// One steady tone: it masks its neighbours through the spreading slopes (the
// lower slope towards higher bands), never itself.
TEST(PsychoModel, SingleToneMasksItsNeighbours) {
    Blocks blocks(1);
    blocks.set_all(0, 10, kTone);
    const PsychoFrame with = analyze_psycho_without_history(blocks.values, PsychoConfig{});
    const PsychoFrame without = analyze_psycho_without_history(blocks.values, PsychoConfig{.masking_strength = 0.0});
    const PsychoBand& tone = with.subframes[0][0][10];
    // Tonality weakens the masker: energy x (1 - 0.35 x tonality).
    const double masker = tone.energy * (1.0 - 0.35 * tone.tonality);
    // Spreading falls 7 dB per band upward (band 15 is 5 bands up: 35 dB) and 11 dB per band
    // downward (band 0 is 10 down: 110 dB).
    const struct { int band; double slope_db; } cases[] = {
        {10, 0.0}, {11, 7.0}, {12, 14.0}, {15, 35.0}, {20, 70.0}, {9, 11.0}, {8, 22.0}, {0, 110.0},
    };
    for (const auto& c : cases) {
        const double base = without.subframes[0][0][c.band].masking_threshold;
        const double spread = with.subframes[0][0][c.band].masking_threshold - base;
        // Masking strength 0.2 times the attenuated masker. For band 12: 0.2 x 10^-1.4, about
        // 0.008 x masker.
        const double expected = c.band == 10 ? 0.0 : 0.2 * std::pow(10.0, -c.slope_db / 10.0) * masker;
        EXPECT_NEAR(spread, expected, 1e-9 * expected + 1e-15 * base) << "band " << c.band;
    }
    // The tone's own band is far above its threshold; a masked neighbour sits at the floor of r.
    EXPECT_GT(tone.perceptual_weight, 10.0);
    EXPECT_NEAR(with.subframes[0][0][11].perceptual_weight, std::sqrt(1e-6), 1e-12);
}

// A steady tone across two frames: without history the first subframe sees an
// attack; carried history removes it and adds forward masking 0.55 x 0.18 x P.
TEST(PsychoModel, SteadyToneWithAndWithoutHistory) {
    Blocks blocks(1);
    // e = 0.05, so the expected forward mask is 0.55 x 0.18 x 0.05 = 0.00495.
    blocks.set_all(0, 5, kTone);
    const double e = mean_square(kTone);

    PsychoHistory history;
    const PsychoFrame first = analyze_psycho_with_history(blocks.values, history, PsychoConfig{});
    // An empty history yields the same frame as the no-history call.
    EXPECT_EQ(first, analyze_psycho_without_history(blocks.values, PsychoConfig{}));
    // With nothing before it, the first subframe's energy counts as a full attack, and there is no
    // forward mask.
    EXPECT_EQ(first.subframes[0][0][5].attack, 1.0);
    EXPECT_EQ(first.subframes[0][0][5].temporal_mask, 0.0);
    for (std::size_t s = 1; s < 4; ++s) {
        EXPECT_EQ(first.subframes[s][0][5].attack, 0.0) << s;
        EXPECT_NEAR(first.subframes[s][0][5].temporal_mask, 0.099 * e, 1e-15) << s;
    }
    for (std::size_t s = 0; s < 4; ++s) {
        for (std::size_t b = 0; b < 32; ++b) {
            if (b != 5) {
                EXPECT_EQ(first.subframes[s][0][b].attack, 0.0) << s << " " << b;
            }
        }
    }

    ASSERT_TRUE(history.valid);
    ASSERT_EQ(history.rows.size(), 1u);
    // The history keeps the last subframe's energy for each band of each channel.
    for (std::size_t b = 0; b < 32; ++b) EXPECT_EQ(history.rows[0][b], b == 5 ? e : 0.0);

    const PsychoFrame second = analyze_psycho_with_history(blocks.values, history, PsychoConfig{});
    EXPECT_EQ(second.subframes[0][0][5].attack, 0.0);
    EXPECT_NEAR(second.subframes[0][0][5].temporal_mask, 0.099 * e, 1e-15);
    // With the previous energy known, the first subframe is analysed like the others.
    EXPECT_EQ(second.subframes[0], first.subframes[1]);
    // The attack raised the first frame's weight, so removing it must lower the weight.
    EXPECT_GT(first.subframes[0][0][5].perceptual_weight, second.subframes[0][0][5].perceptual_weight);
}

// Energy rises from one subframe to the next: attack = 0.25 log2(ratio), 0..1.
TEST(PsychoModel, AttackFollowsTheEnergyRatio) {
    // The base subframe has energy 1/8. {1, 1, 0, ...} doubles it, giving 0.25 x log2 2 = 0.25;
    // {4, 0, ...} is 2, sixteen-fold, giving 0.25 x 4 = 1.
    const struct { std::array<double, 8> next; double attack; } cases[] = {
        {{1, 0, 0, 0, 0, 0, 0, 0}, 0.0},              // equal energy
        {{0.5, 0, 0, 0, 0, 0, 0, 0}, 0.0},            // falling
        {{1, 1, 0, 0, 0, 0, 0, 0}, 0.25},             // doubled
        {{1, 1, 1, 0, 0, 0, 0, 0}, 0.25 * std::log2(3.0)},
        {{1, 1, 1, 1, 0, 0, 0, 0}, 0.5},
        {{4, 0, 0, 0, 0, 0, 0, 0}, 1.0},              // 16-fold
        {{4, 4, 0, 0, 0, 0, 0, 0}, 1.0},              // beyond: clamped
    };
    for (const auto& c : cases) {
        Blocks blocks(1);
        blocks.set(0, 0, 7, {1, 0, 0, 0, 0, 0, 0, 0});
        blocks.set(0, 1, 7, c.next);
        const PsychoFrame frame = analyze_psycho_without_history(blocks.values, PsychoConfig{});
        const PsychoBand& band = frame.subframes[1][0][7];
        EXPECT_NEAR(band.attack, c.attack, 1e-15) << c.next[0] << " " << c.next[1];
        // An attack releases forward masking in proportion.
        EXPECT_NEAR(band.temporal_mask, (1.0 - c.attack * 0.8) * 0.099 * 0.125, 1e-15);
    }

    // After a silent subframe (P = 0) an attack is any energy above 1e-5 of the frame's largest.
    Blocks blocks(1);
    blocks.set(0, 0, 3, {1, 1, 1, 1, 1, 1, 1, 1});  // M = 1
    blocks.set(0, 1, 7, {0.01, 0, 0, 0, 0, 0, 0, 0});  // 1.25e-5 > 1e-5
    blocks.set(0, 1, 9, {0.008, 0, 0, 0, 0, 0, 0, 0});  // 8e-6 <= 1e-5
    const PsychoFrame frame = analyze_psycho_without_history(blocks.values, PsychoConfig{});
    EXPECT_EQ(frame.subframes[1][0][7].attack, 1.0);
    EXPECT_EQ(frame.subframes[1][0][9].attack, 0.0);
    EXPECT_EQ(frame.subframes[0][0][3].attack, 1.0);  // no history: the first subframe's loud band
}

// Bands 21..31 are scaled down linearly to the high-band floor. Band 26, for example: 1 + 6/11 x
// (0.55 - 1), about 0.755.
TEST(PsychoModel, HighBandFactor) {
    const Blocks blocks = noise_blocks(2, 11, 0.2);
    const PsychoFrame lowered = analyze_psycho_without_history(blocks.values, PsychoConfig{});
    const PsychoFrame flat = analyze_psycho_without_history(blocks.values, PsychoConfig{.high_band_floor = 1.0});
    for (std::size_t b = 0; b < 32; ++b) {
        const double expected = b <= 20 ? 1.0 : 1.0 + (b - 20.0) / 11.0 * (0.55 - 1.0);
        // The ratio against a flat floor of 1.0 isolates the high-band factor from the rest of the
        // weight.
        const double ratio = lowered.subframes[2][1][b].perceptual_weight / flat.subframes[2][1][b].perceptual_weight;
        EXPECT_NEAR(ratio, expected, 1e-15) << "band " << b;
    }
    EXPECT_NEAR(lowered.subframes[0][0][31].perceptual_weight / flat.subframes[0][0][31].perceptual_weight, 0.55, 1e-15);
}

// With tonality, transient and high-band shaping switched off the weight is the
// bare sqrt(energy / threshold), floored at sqrt(1e-6).
TEST(PsychoModel, WeightWithShapingOff) {
    Blocks blocks = noise_blocks(2, 3, 0.05);
    blocks.set_all(0, 12, {0, 0, 0, 0, 0, 0, 0, 0});  // a silent band among noise
    const PsychoConfig plain{.tonality_weight = 0.0, .transient_weight = 0.0, .high_band_floor = 1.0};
    const PsychoFrame frame = analyze_psycho_without_history(blocks.values, plain);
    // A tiny guard of 1e-14 x M is added to the threshold, so a zero threshold cannot divide by
    // zero.
    const double eps = largest_energy(frame) * 1e-14;
    for (const auto& subframe : frame.subframes)
        for (const auto& channel : subframe)
            for (const PsychoBand& band : channel)
                EXPECT_EQ(band.perceptual_weight,
                          std::sqrt(std::max(band.energy / (band.masking_threshold + eps), 1e-6)));
    // The silent band's energy ratio is 0, so it takes the floor sqrt(1e-6) = 1e-3.
    EXPECT_DOUBLE_EQ(frame.subframes[3][0][12].perceptual_weight, 1e-3);
}

TEST(PsychoModel, CrossChannelMask) {
    // One channel: never a cross-channel mask.
    const Blocks mono = noise_blocks(1, 5, 0.3);
    for (const auto& subframe : analyze_psycho_without_history(mono.values, PsychoConfig{}).subframes)
        for (const PsychoBand& band : subframe[0]) EXPECT_EQ(band.cross_channel_mask, 0.0);

    // Identical channels: correlation 1, each masks the other with 0.08 x its energy.
    Blocks twin = noise_blocks(2, 5, 0.3);
    // Channel 1 becomes an exact copy of channel 0.
    std::copy(twin.values.begin(), twin.values.begin() + 1024, twin.values.begin() + 1024);
    const PsychoFrame frame = analyze_psycho_without_history(twin.values, PsychoConfig{});
    const std::span<const double> all(twin.values);
    for (std::uint32_t s = 0; s < 4; ++s) {
        for (std::uint32_t b = 0; b < 32; ++b) {
            EXPECT_EQ(tq::dts::band_channel_correlation(all.subspan(0, 1024), all.subspan(1024, 1024), s, b), 1.0);
            const PsychoBand& band = frame.subframes[s][0][b];
            // 0.08 is the default cross-channel strength; with one other channel there is nothing
            // to share out.
            EXPECT_NEAR(band.cross_channel_mask, 0.08 * band.energy, 1e-15);
            // Identical inputs must give identical bands in both channels.
            EXPECT_EQ(frame.subframes[s][1][b], band);
        }
    }

    // Three channels: the sum over the others is shared out by channels - 1.
    // Channel 1 is channel 0 inverted (correlation magnitude 1), channel 2 is
    // orthogonal to both (correlation 0).
    Blocks three(3);
    // Energies in band 4: channel 0 has 0.5^2 / 2 = 0.125, channel 1 has 0.25^2 / 2 = 0.03125.
    three.set_all(0, 4, {0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0});
    three.set_all(1, 4, {-0.25, 0, -0.25, 0, -0.25, 0, -0.25, 0});
    three.set_all(2, 4, {0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5});
    const std::span<const double> v(three.values);
    EXPECT_EQ(tq::dts::band_channel_correlation(v.subspan(0, 1024), v.subspan(1024, 1024), 2, 4), 1.0);
    EXPECT_EQ(tq::dts::band_channel_correlation(v.subspan(0, 1024), v.subspan(2048, 1024), 2, 4), 0.0);
    // A silent band has correlation 0, even against itself.
    EXPECT_EQ(tq::dts::band_channel_correlation(v.subspan(0, 1024), v.subspan(0, 1024), 2, 5), 0.0);  // silent band
    const PsychoFrame f3 = analyze_psycho_without_history(three.values, PsychoConfig{});
    // Channel 0 takes 0.08 x (1 x channel 1's energy + 0 x channel 2's), divided by the 2 other
    // channels.
    EXPECT_DOUBLE_EQ(f3.subframes[2][0][4].cross_channel_mask, 0.08 * (0.25 * 0.25 / 2) / 2);
    EXPECT_DOUBLE_EQ(f3.subframes[2][1][4].cross_channel_mask, 0.08 * (0.5 * 0.5 / 2) / 2);
    // Channel 2 is uncorrelated with both others, so it receives no mask.
    EXPECT_EQ(f3.subframes[2][2][4].cross_channel_mask, 0.0);
}

TEST(PsychoModel, CorrelationArgumentChecks) {
    const std::vector<double> block(1024, 0.1), short_block(1023, 0.1);
    // Each block must hold 1024 values, the subframe must be below 4 and the band below 32.
    EXPECT_THROW(tq::dts::band_channel_correlation(block, short_block, 0, 0), std::invalid_argument);
    EXPECT_THROW(tq::dts::band_channel_correlation(block, block, 4, 0), std::invalid_argument);
    EXPECT_THROW(tq::dts::band_channel_correlation(block, block, 0, 32), std::invalid_argument);
    // Equal nonzero blocks correlate fully.
    EXPECT_EQ(tq::dts::band_channel_correlation(block, block, 3, 31), 1.0);
}

// A history is used only when valid and shaped like the frame; otherwise the
// first subframe runs as without history, and the history is replaced.
TEST(PsychoModel, UnusableHistoryIsIgnoredThenReplaced) {
    const Blocks blocks = noise_blocks(2, 21, 0.1);
    const PsychoFrame reference = analyze_psycho_without_history(blocks.values, PsychoConfig{});

    PsychoHistory expected_after;
    // The history a fresh run leaves behind; after any unusable history, the result must be this.
    analyze_psycho_with_history(blocks.values, expected_after, PsychoConfig{});

    PsychoHistory wrong_rows;
    // One row for two channels: valid, but the wrong shape.
    tq::dts::assign_history_rows(wrong_rows, 1, std::array<double, 32>{});
    wrong_rows.rows[0].fill(0.5);
    wrong_rows.valid = true;
    PsychoHistory not_valid;
    // The right shape, but the valid flag is false.
    tq::dts::assign_history_rows(not_valid, 2, std::array<double, 32>{});
    not_valid.rows[1].fill(0.5);
    for (PsychoHistory* history : {&wrong_rows, &not_valid}) {
        EXPECT_EQ(analyze_psycho_with_history(blocks.values, *history, PsychoConfig{}), reference);
        // Either way, the history is overwritten with this frame's energies.
        EXPECT_EQ(*history, expected_after);
    }

    // A usable history changes the first subframe only.
    PsychoHistory usable;
    tq::dts::assign_history_rows(usable, 2, std::array<double, 32>{});
    usable.rows[1].fill(0.5);
    usable.valid = true;
    const PsychoFrame carried = analyze_psycho_with_history(blocks.values, usable, PsychoConfig{});
    EXPECT_NE(carried.subframes[0], reference.subframes[0]);
    // Carried history reaches only the first subframe's analysis; subframes 1..3 are unchanged.
    for (std::size_t s = 1; s < 4; ++s) EXPECT_EQ(carried.subframes[s], reference.subframes[s]);
    EXPECT_EQ(usable, expected_after);
}

TEST(PsychoModel, AssignHistoryRowsLeavesValidAlone) {
    PsychoHistory history;
    std::array<double, 32> row{};
    row[3] = 2.0;
    tq::dts::assign_history_rows(history, 4, row);
    // The rows are set to copies of the given row, while valid keeps its earlier value.
    EXPECT_FALSE(history.valid);
    ASSERT_EQ(history.rows.size(), 4u);
    for (const auto& r : history.rows) EXPECT_EQ(r, row);
    tq::dts::assign_history_rows(history, 0, row);
    EXPECT_TRUE(history.rows.empty());
}

// The joined vector, a vector of vectors and a vector of arrays must all give the same frame.
TEST(PsychoModel, BlocksJoinedOrSeparateGiveTheSameFrame) {
    const Blocks joined = noise_blocks(3, 9, 0.4);
    std::vector<std::vector<double>> separate(3);
    std::vector<std::array<double, 1024>> arrays(3);
    for (std::size_t c = 0; c < 3; ++c) {
        separate[c].assign(joined.values.begin() + 1024 * c, joined.values.begin() + 1024 * (c + 1));
        std::copy(separate[c].begin(), separate[c].end(), arrays[c].begin());
    }
    const PsychoFrame a = analyze_psycho_without_history(joined.values, PsychoConfig{});
    EXPECT_EQ(analyze_psycho_without_history(separate, PsychoConfig{}), a);
    EXPECT_EQ(analyze_psycho_without_history(arrays, PsychoConfig{}), a);

    // 1500 values is not a whole number of 1024-value channels.
    const std::vector<double> ragged(1500, 0.0);
    EXPECT_THROW(analyze_psycho_without_history(ragged, PsychoConfig{}), std::invalid_argument);
    separate[1].pop_back();
    // Separate channels must each be exactly 1024 long.
    EXPECT_THROW(analyze_psycho_without_history(separate, PsychoConfig{}), std::invalid_argument);
}

TEST(PsychoWeightedError, SumsWeightTimesMseAndChecksShape) {
    const Blocks blocks = noise_blocks(2, 17, 0.2);
    const PsychoFrame frame = analyze_psycho_without_history(blocks.values, PsychoConfig{});
    // The MSE table must be shaped subframes x channels x bands: 4 x 2 x 32.
    PsychoBandMse mse(4, std::vector<std::vector<double>>(2, std::vector<double>(32, 0.0)));
    EXPECT_EQ(tq::dts::psycho_weighted_error(frame, mse), 0.0);
    mse[2][1][30] = 2.0;
    EXPECT_EQ(tq::dts::psycho_weighted_error(frame, mse), 2.0 * frame.subframes[2][1][30].perceptual_weight);
    mse[0][0][0] = 1.0;
    EXPECT_EQ(tq::dts::psycho_weighted_error(frame, mse),
              frame.subframes[0][0][0].perceptual_weight + 2.0 * frame.subframes[2][1][30].perceptual_weight);

    // A silent frame weighs every band 1: the plain sum.
    const Blocks silent(2);
    // With every weight 1, the sum is the plain total of the MSE entries: 1 + 2 = 3.
    EXPECT_EQ(tq::dts::psycho_weighted_error(analyze_psycho_without_history(silent.values, PsychoConfig{}), mse), 3.0);

    const auto expect_error = [&frame](PsychoBandMse bad, const char* message) {
        try {
            tq::dts::psycho_weighted_error(frame, bad);
            ADD_FAILURE() << "no error, expected " << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), message);
        }
    };
    // Each level of the table is checked, and the message names the level that fails.
    PsychoBandMse three_subframes = mse;
    three_subframes.pop_back();
    expect_error(three_subframes, "psycho/MSE subframe mismatch");
    PsychoBandMse one_channel = mse;
    one_channel[3].pop_back();
    expect_error(one_channel, "psycho/MSE channel mismatch");
    PsychoBandMse short_bands = mse;
    short_bands[1][1].pop_back();
    expect_error(short_bands, "psycho/MSE band mismatch");
    PsychoBandMse long_bands = mse;
    // An extra band fails the same as a missing one.
    long_bands[0][0].push_back(0.0);
    expect_error(long_bands, "psycho/MSE band mismatch");
}

// --- Determinism: the same figures whatever code glibc picks for this processor.

void hash_bytes(std::uint64_t& h, const void* data, std::size_t n) {
    // Each byte is xored into h before multiplying, so both byte order and value change the
    // result.
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
}

// A few frames of tones, noise bursts and silence through the model with
// history, for 1, 2 and 5 channels, hashed field by field.
std::uint64_t psycho_hash() {
    // All three channel counts feed one running hash.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t channels : {1u, 2u, 5u}) {
        PsychoHistory history;
        tq::testing::TestRandom random(channels);
        for (int frame_index = 0; frame_index < 6; ++frame_index) {
            Blocks blocks(channels);
            // Frame 3 stays silent, so the history also passes through silence.
            if (frame_index != 3) {
                for (std::size_t c = 0; c < channels; ++c) {
                    for (std::size_t t = 0; t < 32; ++t) {
                        for (std::size_t b = 0; b < 32; ++b) {
                            // The level drops with band and with channel: a 10 dB step for every 8
                            // bands, and 3 bands' worth per channel.
                            const double level = tq::dm::pow(10.0, -(static_cast<double>(b) + 3.0 * c) / 8.0);
                            const double tone = tq::dm::sin(0.7 * (32.0 * frame_index + t) * (b + 1) + c);
                            // In frame 4, slots 20..31 are four times louder, giving an attack
                            // inside the frame.
                            const double burst = (frame_index == 4 && t >= 20) ? 4.0 : 1.0;
                            blocks.at(c, t, b) = level * burst * (0.8 * tone + 0.2 * random.next_uniform());
                        }
                    }
                }
            }
            const PsychoFrame frame = analyze_psycho_with_history(blocks.values, history, PsychoConfig{});
            for (const auto& subframe : frame.subframes)
                for (const auto& channel : subframe) hash_bytes(h, channel.data(), sizeof(channel));
        }
    }
    return h;
}

// Run only as the child of the next test (disabled in ordinary runs).
TEST(PsychoDeterminism, DISABLED_PrintHash) {
    // The line format must match the string the parent searches for.
    std::printf("psycho-hash=%016llx\n", static_cast<unsigned long long>(psycho_hash()));
}

TEST(PsychoDeterminism, SameFiguresWithoutAvx2AndFma) {
    const std::string self = tq::platform::executable_path();
    ASSERT_FALSE(self.empty());
    tq::testing::ProcessOptions options;
    // The child process runs with AVX2 and FMA hidden from glibc, so glibc picks other code for
    // its routines.
    options.env.push_back({"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"});
    // Only the print test runs in the child, though it is disabled in ordinary runs.
    const auto result = tq::testing::run_process({self, "--gtest_also_run_disabled_tests", "--gtest_filter=PsychoDeterminism.DISABLED_PrintHash"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    char expected[64];
    // The parent computes the hash with its normal capabilities and requires the child's output to
    // contain the identical line.
    std::snprintf(expected, sizeof expected, "psycho-hash=%016llx\n", static_cast<unsigned long long>(psycho_hash()));
    EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
}

}  // namespace
