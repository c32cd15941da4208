// --compare-pcm through the built program: identical files, one changed
// sample, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::testing::make_wav;
using tq::testing::WavShape;

// Runs the built program with --compare-pcm on the two paths and returns its exit code and
// captured output.
tq::testing::ProcessResult compare(const std::string& a, const std::string& b) {
    return tq::testing::run_process({TQ_HDCD_EXE, "--compare-pcm", a, b});
}

// Interleaved values stepping by 7919 modulo 2 * span, shifted into [-span, span - 1]. For 16
// bits, value 0 is -32768, value 1 is -24849 and value 5 is 6827.
std::vector<std::int32_t> ramp(std::size_t frames, int bits) {
    std::vector<std::int32_t> v(2 * frames);
    const std::int32_t span = 1 << (bits - 1);
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 7919) % (2 * span) - span);
    }
    return v;
}

// Frames over two reading blocks, so that frame numbers run across them.
constexpr std::size_t kFrames = 20000;

TEST(ComparePcm, ReportsIdenticalFilesAndTheFirstMismatch) {
    tq::testing::TempDir dir;
    WavShape shape;
    shape.sample_rate = 44100;
    const auto samples = ramp(kFrames, 16);
    const std::string a = dir.file("a.wav");
    tq::testing::write_file_bytes(a, make_wav(shape, samples));

    auto same = compare(a, a);
    EXPECT_EQ(same.exit_code, 0);
    // The report counts frames, 20000, not the 40000 interleaved samples.
    EXPECT_EQ(same.out, "PCM compare\nFrames: 20000\nResult: IDENTICAL\n");
    EXPECT_EQ(same.err, "");

    // The same audio as RF64 is the same PCM.
    WavShape rf64 = shape;
    rf64.rf64 = true;
    const std::string r = dir.file("r.wav");
    tq::testing::write_file_bytes(r, make_wav(rf64, samples));
    EXPECT_EQ(compare(a, r).exit_code, 0);

    auto changed = samples;
    // Index 2 * 17000 + 1 is frame 17000's right channel; the ternary guarantees a change even if
    // the value were already 32767. Here A is -737 and B becomes 32767, a delta of 33504.
    changed[2 * 17000 + 1] = changed[2 * 17000 + 1] == 32767 ? -32768 : 32767;
    // A second change, of 3, in the last sample makes two mismatches, while the maximum delta
    // stays the first one's, since 33504 exceeds 3.
    changed.back() = samples.back() - 3;
    const std::string b = dir.file("b.wav");
    tq::testing::write_file_bytes(b, make_wav(shape, changed));
    auto different = compare(a, b);
    EXPECT_EQ(different.exit_code, 3);
    const std::int32_t first_a = samples[2 * 17000 + 1];
    const std::int32_t first_b = changed[2 * 17000 + 1];
    const long long delta = first_a > first_b ? first_a - first_b : first_b - first_a;
    EXPECT_EQ(different.out, "PCM compare\nFrames: 20000\nResult: DIFFERENT\nMismatched samples: 2\n"
                             "First mismatch: frame 17000, channel 1\n  A: " +
                                 std::to_string(first_a) + "\n  B: " + std::to_string(first_b) +
                                 "\nMaximum absolute sample delta: " + std::to_string(delta) + "\n");

    // Only the last sample of the right channel differs.
    auto last_only = samples;
    last_only.back() = samples.back() - 3;
    const std::string c = dir.file("c.wav");
    tq::testing::write_file_bytes(c, make_wav(shape, last_only));
    auto last = compare(a, c);
    EXPECT_EQ(last.exit_code, 3);
    // The last sample, index 39999, is frame 19999's right channel.
    EXPECT_NE(last.out.find("Mismatched samples: 1\nFirst mismatch: frame 19999, channel 1\n"), std::string::npos)
        << last.out;
    EXPECT_NE(last.out.find("Maximum absolute sample delta: 3\n"), std::string::npos) << last.out;
}

TEST(ComparePcm, TwentyBitFilesCompareInTheirOwnRange) {
    tq::testing::TempDir dir;
    WavShape shape;
    shape.bits_per_sample = 24;
    shape.valid_bits = 20;
    shape.extensible = true;
    auto samples = ramp(100, 20);
    // The two files differ only in their first sample, set to the two ends of the 20-bit range.
    samples[0] = -(1 << 19);
    const std::string a = dir.file("a.wav");
    tq::testing::write_file_bytes(a, make_wav(shape, samples));
    samples[0] = (1 << 19) - 1;
    const std::string b = dir.file("b.wav");
    tq::testing::write_file_bytes(b, make_wav(shape, samples));
    auto result = compare(a, b);
    // The expected delta, 524287 - (-524288) = 1048575, is counted in 20-bit values.
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.out.find("  A: -524288\n  B: 524287\nMaximum absolute sample delta: 1048575\n"),
              std::string::npos)
        << result.out;
}

TEST(ComparePcm, RefusesFilesThatCannotBeCompared) {
    tq::testing::TempDir dir;
    WavShape shape;
    shape.sample_rate = 44100;
    const auto samples = ramp(kFrames, 16);
    const std::string a = dir.file("a.wav");
    tq::testing::write_file_bytes(a, make_wav(shape, samples));

    WavShape other_rate = shape;
    other_rate.sample_rate = 48000;
    const std::string rate = dir.file("rate.wav");
    tq::testing::write_file_bytes(rate, make_wav(other_rate, samples));

    const std::string shorter = dir.file("short.wav");
    // Two samples fewer is one stereo frame fewer, which the header already shows.
    tq::testing::write_file_bytes(shorter,
                                  make_wav(shape, std::vector<std::int32_t>(samples.begin(), samples.end() - 2)));

    // Announces the full length but was cut short.
    auto cut_bytes = make_wav(shape, samples);
    // 400 bytes are 100 stereo 16-bit frames; the header still claims 20000, so the shortfall
    // appears only while reading.
    cut_bytes.resize(cut_bytes.size() - 400);
    const std::string cut = dir.file("cut.wav");
    tq::testing::write_file_bytes(cut, cut_bytes);

    WavShape mono = shape;
    mono.channels = 1;
    const std::string mono_path = dir.file("mono.wav");
    tq::testing::write_file_bytes(mono_path, make_wav(mono, {1, 2, 3}));

    struct Case {
        std::string a, b, err;
    };
    const std::vector<Case> cases = {
        {a, rate, "PCM formats/frame counts differ.\n"},
        {a, shorter, "PCM formats/frame counts differ.\n"},
        {a, cut, "PCM frame counts differ while reading.\n"},
        {dir.file("missing.wav"), a, "Error opening A: Unable to open input file.\n"},
        {a, mono_path, "Error opening B: Requires stereo integer PCM WAVE.\n"},
    };
    // Each refusal exits 1, prints nothing on stdout and exactly one line on stderr.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        auto result = compare(c.a, c.b);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}

}  // namespace
