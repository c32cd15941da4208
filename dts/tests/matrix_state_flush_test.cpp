// Long silences and long stretches of L = R must bring the matrix decoder's
// and the bass manager's recursive states to exactly 0 (rather than leave
// them on slow subnormals) without changing a single output sample. The
// hashes below were taken from the decoder and bass manager as they were
// before tiny states were flushed, on these same fixtures.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dts/matrix/bass_manager.h"
#include "dts/matrix/channels6.h"
#include "dts/matrix/matrix_decoder.h"
#include "numeric/det_math.h"
#include "testing/signals.h"

namespace {

constexpr std::size_t kBlock = 4096;

struct Fnv {
    std::uint64_t h = 0xCBF29CE484222325ull;
    void add(float x) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            h ^= (bits >> (8 * b)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    }
    std::string hex() const {
        char text[24];
        std::snprintf(text, sizeof text, "%016" PRIx64, h);
        return text;
    }
};

void hash_channels(Fnv& fnv, const tq::Channels6& ch, bool zero_sign_free) {
    for (const auto* v : {&ch.l, &ch.r, &ch.c, &ch.lfe, &ch.ls, &ch.rs}) {
        for (float x : *v) fnv.add(zero_sign_free ? x + 0.0f : x);  // x + 0 turns -0 into +0
    }
}

enum class Stereo { kOpposite, kSame, kSilent, kIndependent };

// Decodes `seconds` of noise of the given kind in blocks, hashing every sample.
void decode_stretch(tq::MatrixDecoder& decoder, tq::testing::TestRandom& random, double rate, double seconds,
                    Stereo kind, Fnv& fnv) {
    const auto total = static_cast<std::size_t>(seconds * rate);
    std::vector<float> left(kBlock);
    std::vector<float> right(kBlock);
    tq::Channels6 out;
    for (std::size_t done = 0; done < total; done += kBlock) {
        const std::size_t n = std::min(kBlock, total - done);
        for (std::size_t i = 0; i < n; ++i) {
            const double a = 0.5 * random.next_uniform();
            const double b = 0.2 * random.next_uniform();
            const double l = kind == Stereo::kSilent ? 0.0 : a;
            const double r = kind == Stereo::kOpposite ? -a + b
                             : kind == Stereo::kSame   ? a
                             : kind == Stereo::kSilent ? 0.0
                                                       : b;
            left[i] = static_cast<float>(l);
            right[i] = static_cast<float>(r);
        }
        decoder.decode_block(left.data(), right.data(), n, out);
        hash_channels(fnv, out, false);
    }
}

// Surround steered fully, then L = R until the surround steering has
// released all the way (about 670 time constants of 140 ms), then digital
// silence until the centre steering and the powers have too, then stereo
// again. A low rate keeps this short: the time constants scale with it.
TEST(MatrixStateFlush, DecoderStatesComeToRestAndSamplesStayTheSame) {
    constexpr std::uint32_t kRate = 8000;
    tq::MatrixDecoder decoder({kRate, 20.0});
    tq::testing::TestRandom random(11);
    Fnv fnv;

    decode_stretch(decoder, random, kRate, 0.5, Stereo::kOpposite, fnv);
    EXPECT_GT(decoder.recursive_state().surround_steer, 0.8);

    decode_stretch(decoder, random, kRate, 105.0, Stereo::kSame, fnv);
    tq::MatrixRecursiveState s = decoder.recursive_state();
    EXPECT_EQ(s.surround_steer, 0.0);
    EXPECT_GT(s.centre_steer, 0.9);

    decode_stretch(decoder, random, kRate, 105.0, Stereo::kSilent, fnv);
    s = decoder.recursive_state();
    EXPECT_EQ(s.left_power, 0.0);
    EXPECT_EQ(s.right_power, 0.0);
    EXPECT_EQ(s.cross_power, 0.0);
    EXPECT_EQ(s.centre_steer, 0.0);
    EXPECT_EQ(s.surround_steer, 0.0);

    decode_stretch(decoder, random, kRate, 0.5, Stereo::kIndependent, fnv);
    EXPECT_GT(decoder.recursive_state().left_power, 0.0);
    tq::Channels6 tail;
    decoder.flush(tail);
    hash_channels(fnv, tail, false);

    EXPECT_EQ(fnv.hex(), "8eee046908b25e8b");
}

// Six channels of tones and noise, then silence, then tones and noise
// again, through the bass manager at two settings (the 40 Hz crossover
// decays slowest). Flushing may turn a -0 output into +0 (a sample that was
// a negative value below 1e-290), so the hash treats both zeros alike.
TEST(MatrixStateFlush, BassManagerComesToRestAndSamplesStayTheSame) {
    const struct {
        tq::BassManagerConfig config;
        const char* hash;
    } cases[] = {
        {{48000, 80.0, 0.0}, "592724cd7df0cf4b"},
        {{44100, 40.0, 6.0}, "a5bc24f413e86f65"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.sample_rate);
        const double rate = c.config.sample_rate;
        tq::BassManager bass(c.config);
        tq::testing::TestRandom random(5);
        Fnv fnv;
        std::size_t position = 0;
        auto run = [&](double seconds, bool silent) {
            const auto total = static_cast<std::size_t>(seconds * rate);
            tq::Channels6 block;
            for (std::size_t done = 0; done < total; done += kBlock) {
                const std::size_t n = std::min(kBlock, total - done);
                tq::resize_six_channels(block, 0);
                tq::resize_six_channels(block, n);
                for (std::size_t i = 0; i < n && !silent; ++i) {
                    const double t = static_cast<double>(position + i) / rate;
                    const double low = 0.3 * tq::dm::sin(2.0 * tq::dm::kPi * 55.0 * t);
                    block.l[i] = static_cast<float>(low + 0.2 * random.next_uniform());
                    block.r[i] = static_cast<float>(0.5 * low + 0.2 * random.next_uniform());
                    block.c[i] = static_cast<float>(-low);
                    block.lfe[i] = 0.7f;  // replaced by the managed bass
                    block.ls[i] = static_cast<float>(0.1 * random.next_uniform());
                    block.rs[i] = static_cast<float>(low * 0.25 - 0.1 * random.next_uniform());
                }
                bass.process(block);
                hash_channels(fnv, block, true);
                position += n;
            }
        };
        EXPECT_TRUE(bass.at_rest());
        run(0.5, false);
        EXPECT_FALSE(bass.at_rest());
        run(8.0, true);
        EXPECT_TRUE(bass.at_rest());
        run(0.25, false);
        EXPECT_EQ(fnv.hex(), c.hash);
    }
}

}  // namespace
