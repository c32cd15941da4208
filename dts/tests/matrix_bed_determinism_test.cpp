// The matrix bed (decoder and bass management) must come out bit-identical
// whatever code glibc picks for this processor. The child run repeats the
// computation with AVX2 and FMA hidden from glibc and prints its hash.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dts/matrix/bass_manager.h"
#include "dsp/biquad.h"
#include "dts/matrix/matrix_decoder.h"
#include "platform/executable_path.h"
#include "testing/process.h"
#include "testing/signals.h"

namespace {

void hash_floats(std::uint64_t& h, const std::vector<float>& v) {
    for (float x : v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            h ^= (bits >> (8 * b)) & 0xFF;
            h *= 0x100000001B3ull;  // FNV-1a
        }
    }
}

void hash_doubles(std::uint64_t& h, double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    for (int b = 0; b < 8; ++b) {
        h ^= (bits >> (8 * b)) & 0xFF;
        h *= 0x100000001B3ull;
    }
}

void hash_block(std::uint64_t& h, const tq::Channels6& ch) {
    for (const auto* v : {&ch.l, &ch.r, &ch.c, &ch.lfe, &ch.ls, &ch.rs}) hash_floats(h, *v);
}

// Decodes and bass-manages a short stereo programme block by block, tail
// included, at two settings, and hashes every output sample.
std::uint64_t matrix_bed_hash() {
    std::uint64_t h = 0xCBF29CE484222325ull;
    const struct { std::uint32_t rate; double delay_ms; double crossover; double gain_db; } settings[] = {
        {48000, 20.0, 80.0, -3.0},
        {44100, 13.7, 117.0, 5.5},
    };
    for (const auto& s : settings) {
        const std::size_t n = s.rate / 2;
        const auto tone = tq::testing::sine(440.0, s.rate, n, 0.4, 0.3);
        const auto bass = tq::testing::sine(45.0, s.rate, n, 0.3);
        const auto noise = tq::testing::pink_noise(n, 0.3, 42);
        std::vector<float> left(n);
        std::vector<float> right(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double side = i < n / 2 ? noise[i] : -noise[i];
            left[i] = static_cast<float>(tone[i] + bass[i] + side);
            right[i] = static_cast<float>(tone[i] + 0.5 * bass[i] - side);
        }
        tq::MatrixDecoder decoder({s.rate, s.delay_ms});
        tq::BassManager bass_manager({s.rate, s.crossover, s.gain_db});
        tq::Channels6 block;
        for (std::size_t pos = 0; pos < n; pos += 1024) {
            const std::size_t size = std::min<std::size_t>(1024, n - pos);
            decoder.decode_block(left.data() + pos, right.data() + pos, size, block);
            bass_manager.process(block);
            hash_block(h, block);
        }
        decoder.flush(block);
        bass_manager.process(block);
        hash_block(h, block);
    }
    // The crossover designs over the whole allowed range: each coefficient
    // comes from a cos and a sin, so a last-bit difference shows here first.
    for (double rate : {44100.0, 48000.0}) {
        for (int tenth = 400; tenth <= 1200; tenth += 5) {
            const double fc = tenth / 10.0;
            for (const tq::dsp::Lr4& f : {tq::dsp::design_lr4_lowpass(fc, rate), tq::dsp::design_lr4_highpass(fc, rate)}) {
                const tq::dsp::Biquad& b = f.sections[0];
                for (double c : {b.b0, b.b1, b.b2, b.a1, b.a2}) hash_doubles(h, c);
            }
        }
    }
    return h;
}

constexpr const char* kHashLabel = "matrix-bed-hash: ";

// Run only as the child of the next test (disabled in ordinary runs).
TEST(MatrixBedDeterminism, DISABLED_PrintHash) {
    std::printf("%s%016" PRIx64 "\n", kHashLabel, matrix_bed_hash());
}

TEST(MatrixBedDeterminism, SameBitsWithoutAvx2AndFma) {
    const std::string self = tq::platform::executable_path();
    ASSERT_FALSE(self.empty());
    tq::testing::ProcessOptions options;
    options.env.push_back({"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"});
    const auto result = tq::testing::run_process({self, "--gtest_also_run_disabled_tests", "--gtest_filter=MatrixBedDeterminism.DISABLED_PrintHash"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const auto at = result.out.find(kHashLabel);
    ASSERT_NE(at, std::string::npos) << result.out;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%016" PRIx64, matrix_bed_hash());
    EXPECT_EQ(result.out.substr(at + std::strlen(kHashLabel), 16), expected);
}

}  // namespace
