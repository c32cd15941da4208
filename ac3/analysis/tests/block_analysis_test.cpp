#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/analysis/mdct.h"
#include "ac3/analysis/transient_detector.h"
#include "ac3/input/pcm_audio.h"
#include "platform/cpu_features.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace tq::ac3 {
namespace {

std::array<double, 512> noise_block(std::uint64_t seed) {
    tq::testing::TestRandom random(seed);
    std::array<double, 512> x{};
    for (double& v : x) v = random.next_uniform() * 0.5;
    return x;
}

// The transform straight from its definition, in long double.
std::array<double, 256> textbook(const std::array<double, 512>& x, bool short_pair) {
    const auto& w = ac3_window();
    std::array<double, 256> out{};
    const long double pi = 3.141592653589793238462643383279L;
    auto one = [&](int n_len, int offset, double alpha, int k) {
        long double sum = 0;
        for (int n = 0; n < n_len; ++n) {
            const long double arg = (2 * pi / (4 * n_len)) * (2 * n + 1) * (2 * k + 1) + (pi / 4) * (2 * k + 1) * (1 + alpha);
            sum += (long double)x[offset + n] * w[offset + n] * cosl(arg);
        }
        return double(sum * (-2.0L / n_len));
    };
    for (int k = 0; k < (short_pair ? 128 : 256); ++k) {
        if (short_pair) {
            out[2 * k] = one(256, 0, -1.0, k);
            out[2 * k + 1] = one(256, 256, 1.0, k);
        } else {
            out[k] = one(512, 0, 0.0, k);
        }
    }
    return out;
}

double max_difference(const std::array<double, 256>& a, const std::array<double, 256>& b) {
    double d = 0;
    for (int k = 0; k < 256; ++k) d = std::max(d, std::fabs(a[k] - b[k]));
    return d;
}

TEST(Ac3Transform, WindowIsTheMirroredPowerComplementaryTable) {
    const auto& w = ac3_window();
    EXPECT_DOUBLE_EQ(w[0], 0.00014);
    for (int n = 0; n < 256; ++n) {
        EXPECT_EQ(w[n], w[511 - n]);
        EXPECT_NEAR(w[n] * w[n] + w[255 - n] * w[255 - n], 1.0, 2e-5) << n;  // Princen-Bradley to 5 decimals
    }
}

TEST(Ac3Transform, FastAndDensePathsFollowTheDefinition) {
    for (std::uint64_t seed : {1, 2, 3}) {
        const auto x = noise_block(seed);
        const auto long_ref = textbook(x, false);
        const auto short_ref = textbook(x, true);
        EXPECT_LT(max_difference(mdct_long_fast(x), long_ref), 1e-13);
        EXPECT_LT(max_difference(mdct_long_quick(x), long_ref), 1e-13);
        EXPECT_LT(max_difference(mdct_long_dense(x), long_ref), 1e-13);
        EXPECT_LT(max_difference(mdct_short_pair_fast(x), short_ref), 1e-13);
        EXPECT_LT(max_difference(mdct_short_pair_dense(x), short_ref), 1e-13);
    }
}

// The AVX2 build of the fast transform must give the plain build's bits
// exactly (the encoder's output bytes may not depend on the processor).
TEST(Ac3Transform, Avx2AndPlainKernelsGiveTheSameBits) {
    if (!tq::platform::cpu_has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
    std::vector<std::array<double, 512>> blocks = {noise_block(1), noise_block(2), std::array<double, 512>{}};
    std::array<double, 512> mixed = noise_block(3);
    mixed[7] = 1e-310;  // denormal
    mixed[100] = -0.0;
    mixed[300] = 1.0;
    mixed[301] = -1.0;
    blocks.push_back(mixed);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto long_plain = mdct_long_fast(blocks[i], DctKernel::generic);
        const auto long_avx2 = mdct_long_fast(blocks[i], DctKernel::avx2);
        const auto short_plain = mdct_short_pair_fast(blocks[i], DctKernel::generic);
        const auto short_avx2 = mdct_short_pair_fast(blocks[i], DctKernel::avx2);
        const auto quick_plain = mdct_long_quick(blocks[i], DctKernel::generic);
        const auto quick_avx2 = mdct_long_quick(blocks[i], DctKernel::avx2);
        EXPECT_EQ(std::memcmp(long_plain.data(), long_avx2.data(), sizeof long_plain), 0) << i;
        EXPECT_EQ(std::memcmp(short_plain.data(), short_avx2.data(), sizeof short_plain), 0) << i;
        EXPECT_EQ(std::memcmp(quick_plain.data(), quick_avx2.data(), sizeof quick_plain), 0) << i;
    }
}

TEST(Ac3Transform, EnvironmentChoosesThePathOnEveryCall) {
    const auto x = noise_block(9);
    const auto fast = mdct_long_fast(x);
    const auto dense = mdct_long_dense(x);
    ASSERT_NE(fast, dense);  // same to rounding, not bit for bit
    struct Case {
        const char* value;
        bool dense;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"0yes", false},
                          Case{"1", true}, Case{"yes", true}}) {
        if (c.value) setenv("TQAC3_DENSE_MDCT", c.value, 1);
        else unsetenv("TQAC3_DENSE_MDCT");
        EXPECT_EQ(mdct_long(x), c.dense ? dense : fast) << (c.value ? c.value : "unset");
        EXPECT_EQ(mdct_short_pair(x), c.dense ? mdct_short_pair_dense(x) : mdct_short_pair_fast(x));
    }
    unsetenv("TQAC3_DENSE_MDCT");
}

TEST(Ac3Exponents, ExtractionEdges) {
    Coefficients256 c{};
    c[0] = 0.0;
    c[1] = 0.5;
    c[2] = 0.25;
    c[3] = 1.5;
    c[4] = -0.3;
    c[5] = std::ldexp(1.0, -25);
    c[6] = 1e-310;  // denormal
    c[7] = std::nan("");
    c[8] = std::ldexp(1.0, -24);
    c[9] = -INFINITY;
    c[10] = DBL_MIN;
    c[11] = -std::ldexp(1.5, -23);
    c[12] = 1e300;
    c[13] = -std::nan("");
    const Exponents256 e = extract_exponents(c);
    const int expected[14] = {24, 0, 1, 0, 1, 24, 24, 24, 23, 0, 24, 22, 0, 24};
    for (int k = 0; k < 14; ++k) EXPECT_EQ(e[k], expected[k]) << k;
}

TEST(Ac3Exponents, GainRangeCodes) {
    std::array<double, 512> x{};
    const std::pair<double, int> cases[] = {{0.5, 0}, {-0.3, 1}, {0.125, 2}, {0.1, 3}, {0.0, 3}};
    for (const auto& [peak, code] : cases) {
        x[100] = peak;
        EXPECT_EQ(gain_range_code(x), code) << peak;
    }
}

// A step from silence to a loud tone inside the block under test.
std::array<double, 512> onset_block(int onset, double level) {
    std::array<double, 512> x{};
    for (int n = onset; n < 512; ++n) x[n] = level * std::sin(2 * 3.14159265358979 * 3000.0 * n / 48000.0);
    return x;
}

TEST(Ac3TransientDetectors, OnsetsSwitchSteadyTonesAndQuietBlocksDoNot) {
    std::array<double, 512> steady{};
    for (int n = 0; n < 512; ++n) steady[n] = 0.5 * std::sin(2 * 3.14159265358979 * 1000.0 * n / 48000.0);
    for (bool hierarchical : {true, false}) {
        auto detect = [&](const std::array<double, 512>& x) {
            return hierarchical ? detect_transient_hierarchical(x) : detect_transient_legacy(x);
        };
        EXPECT_TRUE(detect(onset_block(400, 0.5))) << hierarchical;
        EXPECT_TRUE(detect(onset_block(300, 0.5))) << hierarchical;
        EXPECT_FALSE(detect(steady)) << hierarchical;
        EXPECT_FALSE(detect(onset_block(400, 0.0005))) << hierarchical;  // below the silence floor
        EXPECT_FALSE(detect(std::array<double, 512>{})) << hierarchical;
    }
}

// Blocks filtered side by side decide exactly as one at a time, and a loud
// onset in one block never leaks into its neighbours' decisions.
TEST(Ac3TransientDetectors, SeveralBlocksAtOnceDecideAsOneAtATime) {
    std::array<double, 512> steady{};
    for (int n = 0; n < 512; ++n) steady[n] = 0.5 * std::sin(2 * 3.14159265358979 * 1000.0 * n / 48000.0);
    const std::vector<std::array<double, 512>> blocks = {steady, onset_block(400, 0.5), steady, noise_block(3),
                                                         onset_block(300, 0.0005), steady, onset_block(480, 0.9)};
    for (std::size_t count = 1; count <= blocks.size(); ++count) {
        std::vector<const std::array<double, 512>*> inputs;
        for (std::size_t i = 0; i < count; ++i) inputs.push_back(&blocks[i]);
        std::vector<std::uint8_t> together(count, 7);
        detect_transients_hierarchical(inputs, together);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(together[i], detect_transient_hierarchical(blocks[i]) ? 1 : 0) << count << " " << i;
        }
    }
    const std::vector<std::uint8_t> expected = {0, 1, 0, 0, 0, 0, 1};
    std::vector<const std::array<double, 512>*> inputs;
    for (const auto& b : blocks) inputs.push_back(&b);
    std::vector<std::uint8_t> together(blocks.size());
    detect_transients_hierarchical(inputs, together);
    EXPECT_EQ(together, expected);
}

// The plain and AVX2 builds of the detector decide alike, block for block,
// on steps swept finely across each level's ratio (10, 13.3 and 20: the
// thresholds 0.1, 0.075 and 0.05), where a value filtered with other bits
// would tip a decision, and on noise; in groups of every size up to
// thirteen (one, two and three registers of four, and a second group).
TEST(Ac3TransientDetectors, PlainAndAvx2BuildsDecideAlike) {
    if (!tq::platform::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU";
    std::vector<std::array<double, 512>> blocks;
    for (const double ratio : {10.0, 13.333333, 20.0}) {
        for (int i = -20; i <= 20; ++i) {
            const double r = ratio * (1.0 + 1e-4 * i);
            for (const int onset : {256, 320, 384, 448}) {
                std::array<double, 512> x{};
                for (int n = 0; n < 512; ++n) {
                    const double level = n < onset ? 0.02 : 0.02 * r;
                    x[n] = level * std::sin(2 * 3.14159265358979 * 9000.0 * n / 48000.0);
                }
                blocks.push_back(x);
            }
        }
    }
    for (unsigned seed = 1; seed <= 8; ++seed) blocks.push_back(noise_block(seed));
    std::size_t fired = 0;
    for (std::size_t size = 1; size <= 13; ++size) {
        for (std::size_t first = 0; first + size <= blocks.size(); first += size) {
            std::vector<const std::array<double, 512>*> inputs;
            for (std::size_t i = first; i < first + size; ++i) inputs.push_back(&blocks[i]);
            std::vector<std::uint8_t> plain(size, 7), avx2(size, 7);
            detect_transients_hierarchical(inputs, plain, DctKernel::generic);
            detect_transients_hierarchical(inputs, avx2, DctKernel::avx2);
            EXPECT_EQ(plain, avx2) << "blocks " << first << " to " << first + size - 1;
            for (std::uint8_t f : plain) fired += f;
        }
    }
    EXPECT_GT(fired, 0u);
}

// The detector's high-pass, one block at a time in plain doubles: section
// 1 then section 2, each y = b0 x + s1, s1 = b1 x - a1 y + s2,
// s2 = b2 x - a2 y from a zero state.
std::array<double, 512> high_pass_reference(const std::array<double, 512>& x) {
    struct Section {
        double b0, b1, b2, a1, a2;
        double s1 = 0.0, s2 = 0.0;
        double run(double v) {
            const double y = b0 * v + s1;
            s1 = b1 * v - a1 * y + s2;
            s2 = b2 * v - a2 * y;
            return y;
        }
    };
    Section first{0.1898458146, -0.3796916292, 0.1898458146, -0.0391634096, 0.170472307};
    Section second{1.0, -2.0, 1.0, -0.9131127104, 0.7467939683};
    std::array<double, 512> h{};
    for (unsigned n = 0; n < 512; ++n) h[n] = second.run(first.run(x[n]));
    return h;
}

// The filtered blocks themselves, not only the decisions: the plain and
// AVX2 builds give a one-block-at-a-time filter's bits for every count of
// blocks from 1 to 33 (every remainder of the groups of four and twelve),
// on noise, silence, full-scale steps and subnormal samples.
TEST(Ac3TransientDetectors, HighPassGivesTheSameBitsInEveryGroupAndBuild) {
    std::vector<std::array<double, 512>> blocks;
    for (unsigned i = 0; i < 33; ++i) {
        std::array<double, 512> x = noise_block(100 + i);
        if (i % 7 == 3) x.fill(0.0);
        if (i % 7 == 5) {
            for (unsigned n = 0; n < 512; ++n) x[n] = n < 200 + i ? 0.0 : (n % 2 ? -1.0 : 1.0);
        }
        if (i % 11 == 9) {
            for (double& v : x) v *= 1e-310;
        }
        blocks.push_back(x);
    }
    std::vector<std::array<double, 512>> expected;
    for (const auto& b : blocks) expected.push_back(high_pass_reference(b));
    std::vector<DctKernel> kernels = {DctKernel::generic};
    if (tq::platform::cpu_has_avx2()) kernels.push_back(DctKernel::avx2);
    for (const DctKernel kernel : kernels) {
        for (std::size_t count = 1; count <= blocks.size(); ++count) {
            // A different first block for each count, so every block meets
            // several places in its group.
            const std::size_t first = count % 5;
            std::vector<const std::array<double, 512>*> inputs;
            for (std::size_t i = 0; i < count; ++i) inputs.push_back(&blocks[(first + i) % blocks.size()]);
            std::vector<std::array<double, 512>> filtered(count);
            high_pass_hierarchical(inputs, filtered, kernel);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t b = (first + i) % blocks.size();
                EXPECT_EQ(std::memcmp(filtered[i].data(), expected[b].data(), sizeof(double) * 512), 0)
                    << (kernel == DctKernel::avx2 ? "avx2" : "plain") << " count " << count << " block " << b;
            }
        }
    }
}

PcmAudio ramp_audio(std::uint32_t channels, std::uint32_t layout, std::size_t frames) {
    PcmAudio a;
    a.sample_rate = 48000;
    a.channels = channels;
    a.layout = layout;
    a.samples.resize(frames * channels);
    tq::testing::TestRandom random(5);
    for (auto& s : a.samples) s = static_cast<float>(random.next_uniform() * 0.5);
    return a;
}

TEST(Ac3BlockAnalysis, ReadsZerosOutsideTheAudioAndMapsChannelsInAc3Order) {
    const PcmAudio audio = ramp_audio(6, kLayout51, 600);
    const BlockAnalysis b0 = analyse_block(audio, 0, false, true);
    ASSERT_EQ(b0.coefficients.size(), 5u);
    EXPECT_TRUE(b0.has_lfe);
    // Block 0: 256 zero frames then frames 0..255. Coded channel 1 is input C (index 2).
    std::array<double, 512> x{};
    for (int n = 0; n < 256; ++n) x[256 + n] = audio.samples[n * 6 + 2];
    EXPECT_EQ(b0.coefficients[1], mdct_long(x));
    for (int n = 0; n < 512; ++n) x[n] = n < 256 ? 0.0 : audio.samples[(n - 256) * 6 + 3];
    EXPECT_EQ(b0.lfe_coefficients, mdct_long(x));
    // Block 3 covers frames 512..1023: only 512..599 exist. Coded channel 2 is input R.
    const BlockAnalysis b3 = analyse_block(audio, 3, false, true);
    for (int n = 0; n < 512; ++n) x[n] = 512 + n < 600 ? audio.samples[(512 + n) * 6 + 1] : 0.0;
    EXPECT_EQ(b3.coefficients[2], mdct_long(x));
    EXPECT_EQ(b3.exponents[2], extract_exponents(b3.coefficients[2]));
}

TEST(Ac3BlockAnalysis, SwitchingFollowsTheOptionAndNeverTheLfe) {
    PcmAudio audio = ramp_audio(6, kLayout51, 4096);
    for (std::size_t n = 0; n < 4096; ++n) {
        for (int c = 0; c < 6; ++c) audio.samples[n * 6 + c] = n < 1200 ? 0.0f : 0.7f * float((n * (c + 1)) % 7 + 1) / 8.0f;
    }
    const BlockAnalysis on = analyse_block(audio, 4, true, true);
    EXPECT_EQ(on.block_switch, (std::vector<std::uint8_t>{1, 1, 1, 1, 1}));
    const auto coefficients = on.coefficients[0];
    std::array<double, 512> x{};
    for (int n = 0; n < 512; ++n) x[n] = audio.samples[(768 + n) * 6 + 0];
    EXPECT_EQ(coefficients, mdct_short_pair(x));
    const BlockAnalysis off = analyse_block(audio, 4, false, true);
    EXPECT_EQ(off.block_switch, (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(off.coefficients[0], mdct_long(x));
}

// A frame analysed at once, long, gives every block as analysing it alone
// with switching off does, and the detectors' flags it gives with switching
// on; a copy of a block holds every field. Stereo and 5.1, onsets in some
// blocks and channels, either detector.
TEST(Ac3BlockAnalysis, AFrameAnalysedLongIsEachBlockAnalysedAloneWithItsDetections) {
    for (const auto& [channels, layout] : {std::pair{2u, kLayoutStereo}, std::pair{6u, kLayout51}}) {
        PcmAudio audio = ramp_audio(channels, layout, 4096);
        for (std::size_t n = 0; n < 4096; ++n) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                const bool loud = n >= 1200 + 300 * c;
                audio.samples[n * channels + c] *= loud ? 1.0f : 0.001f;
            }
        }
        for (const bool hierarchical : {true, false}) {
            SCOPED_TRACE(::testing::Message() << channels << " channels, hierarchical " << hierarchical);
            std::array<BlockAnalysis, 6> blocks;
            std::array<std::vector<std::uint8_t>, 6> detected;
            analyse_blocks_long(audio, 2, true, hierarchical, blocks, detected);
            int fired = 0;
            for (std::uint64_t b = 0; b < 6; ++b) {
                const BlockAnalysis alone = analyse_block(audio, 2 + b, false, hierarchical);
                EXPECT_EQ(blocks[b].coefficients, alone.coefficients) << "block " << b;
                EXPECT_EQ(blocks[b].exponents, alone.exponents) << "block " << b;
                EXPECT_EQ(blocks[b].block_switch, alone.block_switch) << "block " << b;
                EXPECT_EQ(blocks[b].lfe_coefficients, alone.lfe_coefficients) << "block " << b;
                EXPECT_EQ(blocks[b].lfe_exponents, alone.lfe_exponents) << "block " << b;
                EXPECT_EQ(detected[b], analyse_block(audio, 2 + b, true, hierarchical).block_switch) << "block " << b;
                for (std::uint8_t f : detected[b]) fired += f;
                const BlockAnalysis copy = copy_analysis(blocks[b]);
                EXPECT_EQ(copy.coefficients, blocks[b].coefficients);
                EXPECT_EQ(copy.exponents, blocks[b].exponents);
                EXPECT_EQ(copy.lfe_coefficients, blocks[b].lfe_coefficients);
                EXPECT_EQ(copy.has_lfe, blocks[b].has_lfe);
            }
            EXPECT_GT(fired, 0);
            std::array<BlockAnalysis, 6> quiet;
            analyse_blocks_long(audio, 2, false, hierarchical, quiet, detected);
            for (const auto& flags : detected) EXPECT_EQ(flags, std::vector<std::uint8_t>(channels == 6 ? 5 : 2, 0));
        }
    }
}

TEST(Ac3BlockAnalysis, RefusesLayoutsOutsideTheChannelMap) {
    using tq::testing::expect_throw_message;
    for (auto [channels, layout] : {std::pair{6u, kLayoutUnknown}, std::pair{3u, kLayoutUnknown},
                                    std::pair{2u, kLayoutMono}, std::pair{8u, kLayout71}}) {
        const PcmAudio audio = ramp_audio(channels, layout, 10);
        expect_throw_message<std::runtime_error>([&] { analyse_block(audio, 0, true, true); },
                                                 "non-silent AC-3 requires mono, stereo, or canonical 5.1 input");
    }
}

}  // namespace
}  // namespace tq::ac3

namespace tq::ac3 {
namespace {

// The detectors' choice is each channel's own: a transient in one channel
// switches that channel alone (the frame encoder decides which channels
// switch with it), whichever channel it is in; one in the LFE alone
// switches nothing.
TEST(Ac3BlockAnalysis, ATransientInOneChannelSwitchesThatChannel) {
    for (const auto& [channels, layout] : {std::pair{2u, kLayoutStereo}, std::pair{6u, kLayout51}}) {
        const std::size_t fbw = channels == 6 ? 5 : 2;
        for (unsigned loud = 0; loud < channels; ++loud) {
            PcmAudio audio = ramp_audio(channels, layout, 4096);
            for (std::size_t n = 0; n < 4096; ++n) {
                for (unsigned c = 0; c < channels; ++c) {
                    const double tone = 0.1 * std::sin(0.05 * double(n) * (c + 1));
                    const bool burst = c == loud && n >= 1200;
                    audio.samples[n * channels + c] = float(burst ? 0.7 * (((n * 7919) % 13) / 6.0 - 1.0) : tone);
                }
            }
            const bool lfe = channels == 6 && loud == 3;
            // Input channel to AC-3 order (L, C, R, Ls, Rs; the LFE none).
            const int coded = channels == 6 ? std::array<int, 6>{0, 2, 1, -1, 3, 4}[loud] : int(loud);
            std::vector<std::uint8_t> expected(fbw, 0);
            if (!lfe) expected[static_cast<std::size_t>(coded)] = 1;
            for (bool hierarchical : {true, false}) {
                const BlockAnalysis block = analyse_block(audio, 4, true, hierarchical);
                EXPECT_EQ(block.block_switch, expected)
                    << channels << " channels, burst in input channel " << loud;
                EXPECT_EQ(analyse_block(audio, 2, true, hierarchical).block_switch, std::vector<std::uint8_t>(fbw, 0))
                    << channels << " channels, burst in input channel " << loud;
            }
        }
    }
}

// The stream's first block: where its channels share one transform, the
// last full-bandwidth channel takes the other, coded from its samples
// again; a block whose channels already differ, and mono, stay as they are.
TEST(Ac3BlockAnalysis, TheStreamsFirstBlockMixesTransforms) {
    const PcmAudio stereo = ramp_audio(2, kLayoutStereo, 4096);
    const PcmAudio mono = ramp_audio(1, kLayoutMono, 4096);
    struct Row {
        const PcmAudio* audio;
        std::vector<std::uint8_t> before, after;
    };
    const Row rows[] = {{&stereo, {0, 0}, {0, 1}}, {&stereo, {1, 1}, {1, 0}}, {&stereo, {1, 0}, {1, 0}},
                        {&mono, {0}, {0}}, {&mono, {1}, {1}}};
    for (const Row& r : rows) {
        BlockAnalysis block = analyse_block(*r.audio, 0, false, true);
        for (std::size_t ch = 0; ch < r.before.size(); ++ch) set_transform(block, *r.audio, 0, ch, r.before[ch] != 0);
        prime_mixed_transforms(block, *r.audio, 0);
        EXPECT_EQ(block.block_switch, r.after);
        const std::size_t last = r.after.size() - 1;
        BlockAnalysis fresh = analyse_block(*r.audio, 0, false, true);
        set_transform(fresh, *r.audio, 0, last, r.after[last] != 0);
        EXPECT_EQ(block.coefficients[last], fresh.coefficients[last]);
        EXPECT_EQ(block.exponents[last], fresh.exponents[last]);
    }
}

}  // namespace
}  // namespace tq::ac3
