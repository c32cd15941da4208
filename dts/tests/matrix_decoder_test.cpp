/*
 * Checks MatrixDecoder end to end through its public calls: constructor validation, the rear
 * delay, steering of equal and opposite stereo, silence, block splitting and the flushed state.
 * Each test builds a decoder, feeds decode_block one or more blocks of left and right floats into
 * a Channels6, then calls flush to collect the delayed surround tail. Comparisons are mostly
 * bit-exact through same_bits, so any change to rounding or operation order in the decoder shows
 * up. Steering statistics returned by decode_block and flush are checked alongside the samples,
 * and after flush the decoder must refuse further decoding.
 */
#include "dts/matrix/matrix_decoder.h"

#include <gtest/gtest.h>

#include "testing/expect_throw.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/signals.h"

namespace {

using tq::Channels6;
using tq::MatrixDecoder;
using tq::MatrixDecoderConfig;

// Narrows the double-precision test signals to the float samples decode_block takes.
std::vector<float> to_float(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

// Sign-flips every sample, so left and negate(left) are exactly anti-correlated.
std::vector<float> negate(const std::vector<float>& v) {
    std::vector<float> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = -v[i];
    return out;
}

// Mean-square level of [begin, end) in decibels; end must exceed begin. Exact digital silence maps
// to -400 dB instead of log10(0), so a silent channel still compares as far below any signal.
double rms_db(const std::vector<float>& v, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(v[i]) * v[i];
    const double rms = std::sqrt(sum / static_cast<double>(end - begin));
    return rms > 0.0 ? 20.0 * std::log10(rms) : -400.0;
}

// Compares with ==, so a -0.0f sample counts as zero here, unlike in same_bits.
bool all_zero(const std::vector<float>& v) {
    for (float x : v)
        if (x != 0.0f) return false;
    return true;
}

// Bit-for-bit equality via memcmp, so +0 and -0 differ and NaNs compare by pattern. Empty vectors
// skip memcmp because their data() may be null.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// True only when all six channels match bit for bit, lengths included.
bool same_bits(const Channels6& a, const Channels6& b) {
    return same_bits(a.l, b.l) && same_bits(a.r, b.r) && same_bits(a.c, b.c) && same_bits(a.lfe, b.lfe) &&
           same_bits(a.ls, b.ls) && same_bits(a.rs, b.rs);
}

// Concatenates each channel of one decoded block onto the running output, so split decoding can be
// compared with a single block.
void append(Channels6& to, const Channels6& from) {
    to.l.insert(to.l.end(), from.l.begin(), from.l.end());
    to.r.insert(to.r.end(), from.r.begin(), from.r.end());
    to.c.insert(to.c.end(), from.c.begin(), from.c.end());
    to.lfe.insert(to.lfe.end(), from.lfe.begin(), from.lfe.end());
    to.ls.insert(to.ls.end(), from.ls.begin(), from.ls.end());
    to.rs.insert(to.rs.end(), from.rs.begin(), from.rs.end());
}

// A stereo mix that wanders between correlated, anti-correlated and
// independent content, so both steering values move up and down.
struct StereoSignal {
    std::vector<float> left;
    std::vector<float> right;
};

// Every 4000 frames the relation changes: frames 0..3999 have L close to R, 4000..7999 have L
// close to -R, 8000..11999 independent, then it repeats. For example i = 9000 gives 9000 / 4000 =
// 2, the independent phase. Left always carries 0.1 x b, so even phase 0 is not exactly L = R.
StereoSignal wandering_stereo(std::size_t frames, std::uint64_t seed) {
    const auto a = tq::testing::white_noise(frames, 0.5, seed);
    const auto b = tq::testing::white_noise(frames, 0.3, seed + 1);
    StereoSignal s;
    s.left.resize(frames);
    s.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const int phase = static_cast<int>((i / 4000) % 3);  // 0: L = R, 1: L = -R, 2: independent
        const double l = a[i] + 0.1 * b[i];
        const double r = phase == 0 ? a[i] : (phase == 1 ? -a[i] : b[i]);
        s.left[i] = static_cast<float>(l);
        s.right[i] = static_cast<float>(r);
    }
    return s;
}

// Each row gives a configuration and the exact invalid_argument message expected. Out-of-range,
// NaN and infinite delays are all refused.
TEST(MatrixDecoder, ConstructorRefusesBadConfiguration) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct { std::uint32_t rate; double delay; const char* message; } cases[] = {
        {0, 20.0, "matrix sample rate must be > 0"},
        {0, -1.0, "matrix sample rate must be > 0"},  // the rate is checked first
        {48000, -0.001, "matrix rear delay must be within 0..40 ms"},
        {48000, 40.001, "matrix rear delay must be within 0..40 ms"},
        {48000, nan, "matrix rear delay must be within 0..40 ms"},
        {48000, inf, "matrix rear delay must be within 0..40 ms"},
        {44100, -inf, "matrix rear delay must be within 0..40 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        tq::testing::expect_throw_message<std::invalid_argument>([&] { MatrixDecoder d({c.rate, c.delay}); }, c.message);
    }
    // Both ends are inclusive: a 1 Hz rate and a delay of exactly 0 or exactly 40 ms are accepted.
    EXPECT_NO_THROW(MatrixDecoder({1, 0.0}));
    EXPECT_NO_THROW(MatrixDecoder({48000, 40.0}));
}

// The surround of a delayed decoder is the undelayed surround shifted by D
// samples; the flush returns the last D of them; everything else is equal.
TEST(MatrixDecoder, RearDelayShiftsOnlyTheSurrounds) {
    // The expected sample counts follow rate x delay / 1000 rounded to the nearest sample: 44100 x
    // 7.3 ms = 321.93 gives 322, and 48000 x 0.01 ms = 0.48 gives 0.
    const struct { std::uint32_t rate; double delay_ms; std::uint32_t samples; } cases[] = {
        {48000, 20.0, 960}, {44100, 20.0, 882}, {48000, 40.0, 1920},
        {44100, 7.3, 322},  {48000, 0.01, 0},   {48000, 0.0, 0},
    };
    // 4500 frames exceeds the largest delay (1920), so every tail is shorter than the block.
    const StereoSignal in = wandering_stereo(4500, 7);
    const std::size_t n = in.left.size();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.delay_ms << " ms");
        // A zero-delay decoder of the same rate is the reference the delayed decoder must match
        // outside the surrounds.
        MatrixDecoder reference({c.rate, 0.0});
        Channels6 undelayed;
        reference.decode_block(in.left.data(), in.right.data(), n, undelayed);

        MatrixDecoder decoder({c.rate, c.delay_ms});
        EXPECT_EQ(decoder.delay_samples(), c.samples);
        Channels6 out;
        const auto stats = decoder.decode_block(in.left.data(), in.right.data(), n, out);
        // The statistics report the configured delay in milliseconds, not the rounded sample
        // count.
        EXPECT_EQ(stats.rear_delay_ms, c.delay_ms);
        EXPECT_TRUE(same_bits(out.l, undelayed.l));
        EXPECT_TRUE(same_bits(out.r, undelayed.r));
        EXPECT_TRUE(same_bits(out.c, undelayed.c));
        EXPECT_TRUE(all_zero(out.lfe));
        EXPECT_TRUE(same_bits(out.rs, out.ls));
        ASSERT_EQ(out.ls.size(), n);
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // The first D surround samples are the delay line's initial zeros; after that, sample
            // i is reference sample i - D.
            const float expected = i < c.samples ? 0.0f : undelayed.ls[i - c.samples];
            if (out.ls[i] != expected) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);

        Channels6 tail;
        const auto flush_stats = decoder.flush(tail);
        EXPECT_EQ(flush_stats.rear_delay_ms, c.delay_ms);
        ASSERT_EQ(tail.ls.size(), c.samples);
        // The flush pads the non-surround channels with D zeros so all six channels stay the same
        // length as the surrounds.
        for (const auto* ch : {&tail.l, &tail.r, &tail.c, &tail.lfe}) {
            EXPECT_EQ(ch->size(), c.samples);
            EXPECT_TRUE(all_zero(*ch));
        }
        // The tail is exactly the last D reference surround samples, which the block itself could
        // not yet emit.
        const std::vector<float> expected_tail(undelayed.ls.end() - c.samples, undelayed.ls.end());
        EXPECT_TRUE(same_bits(tail.ls, expected_tail));
        EXPECT_TRUE(same_bits(tail.rs, expected_tail));
    }
}

// Identical channels steer to the centre: C -> sqrt 2 x input, fronts vanish,
// and the surrounds carry exactly nothing.
TEST(MatrixDecoder, EqualChannelsSteerToTheCentre) {
    // One second at 48 kHz.
    const std::size_t n = 48000;
    const struct { const char* name; std::vector<float> signal; } inputs[] = {
        {"1 kHz sine", to_float(tq::testing::sine(1000.0, 48000.0, n, 0.5))},
        {"pink noise", to_float(tq::testing::pink_noise(n, 0.5, 11))},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        MatrixDecoder decoder({48000, 20.0});
        Channels6 out;
        const auto stats = decoder.decode_block(input.signal.data(), input.signal.data(), n, out);
        const std::size_t settled = 12000;  // 250 ms: many attack time constants
        const double centre = rms_db(out.c, settled, n);
        EXPECT_GE(centre - rms_db(out.l, settled, n), 20.0);
        EXPECT_GE(centre - rms_db(out.r, settled, n), 20.0);
        // A centre gain of sqrt 2 is about +3.01 dB over the input level, with 0.1 dB of
        // tolerance.
        EXPECT_NEAR(centre, rms_db(input.signal, settled, n) + 20.0 * std::log10(std::sqrt(2.0)), 0.1);
        EXPECT_TRUE(all_zero(out.ls));
        EXPECT_TRUE(all_zero(out.rs));
        // Centre steering must approach but never exceed 1, while surround steering stays exactly
        // 0.
        EXPECT_GT(stats.max_centre_steer, 0.99f);
        EXPECT_LE(stats.max_centre_steer, 1.0f);
        EXPECT_EQ(stats.max_surround_steer, 0.0f);
    }
}

// Opposite channels steer to the surround: the centre is exactly silent and
// the surrounds take the difference signal.
TEST(MatrixDecoder, OppositeChannelsSteerToTheSurrounds) {
    const std::size_t n = 48000;
    const std::vector<float> left = to_float(tq::testing::pink_noise(n, 0.5, 23));
    const std::vector<float> right = negate(left);
    MatrixDecoder decoder({48000, 0.0});
    Channels6 out;
    const auto stats = decoder.decode_block(left.data(), right.data(), n, out);
    const std::size_t settled = 12000;
    EXPECT_TRUE(all_zero(out.c));
    const double surround = rms_db(out.ls, settled, n);
    // With L = -R the surround carries the difference at the input's own level, within 0.1 dB.
    EXPECT_NEAR(surround, rms_db(left, settled, n), 0.1);
    EXPECT_GE(surround - rms_db(out.l, settled, n), 20.0);
    EXPECT_GE(surround - rms_db(out.r, settled, n), 20.0);
    EXPECT_TRUE(same_bits(out.ls, out.rs));
    EXPECT_GT(stats.max_surround_steer, 0.99f);
    EXPECT_EQ(stats.max_centre_steer, 0.0f);
}

// At 44.1 kHz with 20 ms of delay (882 samples) the delayed surrounds start as zeros; silent input
// must keep every channel exactly zero.
TEST(MatrixDecoder, SilenceStaysSilent) {
    const std::vector<float> zeros(5000, 0.0f);
    MatrixDecoder decoder({44100, 20.0});
    Channels6 out;
    const auto stats = decoder.decode_block(zeros.data(), zeros.data(), zeros.size(), out);
    for (const auto* ch : {&out.l, &out.r, &out.c, &out.lfe, &out.ls, &out.rs}) {
        EXPECT_EQ(ch->size(), zeros.size());
        EXPECT_TRUE(all_zero(*ch));
    }
    EXPECT_EQ(stats.max_centre_steer, 0.0f);
    EXPECT_EQ(stats.max_surround_steer, 0.0f);
}

// Any split into blocks, empty blocks with null pointers included, decodes to
// the same samples, tail and statistics as one block.
TEST(MatrixDecoder, BlockSplitMatchesOneBlock) {
    // 12000 frames span all three phases of wandering_stereo, so both steering maxima exceed 0.5
    // and a wrong merge of statistics would show.
    const StereoSignal in = wandering_stereo(12000, 3);
    const std::size_t n = in.left.size();

    MatrixDecoder whole({44100, 20.0});
    Channels6 expected;
    const auto whole_stats = whole.decode_block(in.left.data(), in.right.data(), n, expected);
    Channels6 expected_tail;
    whole.flush(expected_tail);
    EXPECT_GT(whole_stats.max_centre_steer, 0.5f);
    EXPECT_GT(whole_stats.max_surround_steer, 0.5f);

    MatrixDecoder split({44100, 20.0});
    Channels6 joined;
    Channels6 block;
    // The sizes bracket the 882-sample delay at 44.1 kHz (881, 882, 883) and include empty blocks;
    // they sum to 5210, so the list is cycled with k until the input runs out.
    const std::size_t sizes[] = {0, 1, 7, 1024, 0, 333, 881, 882, 883, 2048, 1};
    std::size_t pos = 0;
    std::size_t k = 0;
    tq::MatrixSteeringStats stats;
    while (pos < n) {
        // The clamp shortens whichever block would run past the end.
        const std::size_t size = std::min(sizes[k++ % std::size(sizes)], n - pos);
        const float* l = size == 0 ? nullptr : in.left.data() + pos;
        const float* r = size == 0 ? nullptr : in.right.data() + pos;
        // Only the last call's statistics are kept, yet they must equal the single-block maxima,
        // so the statistics accumulate across calls rather than per block.
        stats = split.decode_block(l, r, size, block);
        EXPECT_EQ(block.l.size(), size);
        append(joined, block);
        pos += size;
    }
    stats = split.decode_block(nullptr, nullptr, 0, block);  // an empty block at the very end
    EXPECT_EQ(block.ls.size(), 0u);
    Channels6 tail;
    split.flush(tail);

    EXPECT_TRUE(same_bits(joined, expected));
    EXPECT_TRUE(same_bits(tail, expected_tail));
    EXPECT_EQ(stats.max_centre_steer, whole_stats.max_centre_steer);
    EXPECT_EQ(stats.max_surround_steer, whole_stats.max_surround_steer);
}

// A refused call touches neither the decoder nor the channels; the flushed
// state refuses decoding but not a second flush.
TEST(MatrixDecoder, RefusalsAndFlushedState) {
    const StereoSignal in = wandering_stereo(2000, 5);
    MatrixDecoder decoder({48000, 20.0});
    Channels6 out;
    // Pre-filled channels with one non-zero sample, so any write by a refused call would be
    // visible.
    resize_six_channels(out, 3);
    out.c[1] = 0.25f;
    const Channels6 before = out;
    // A null left or right pointer with a non-zero count is refused, whether the count is 2000 or
    // 1.
    tq::testing::expect_throw_message<std::invalid_argument>([&] { decoder.decode_block(nullptr, in.right.data(), 2000, out); },
                                        "matrix decoder requires stereo input");
    tq::testing::expect_throw_message<std::invalid_argument>([&] { decoder.decode_block(in.left.data(), nullptr, 1, out); },
                                        "matrix decoder requires stereo input");
    EXPECT_TRUE(same_bits(out, before));

    // A fresh decoder fed the same block must give identical output, showing the refused calls
    // left no state behind.
    MatrixDecoder fresh({48000, 20.0});
    Channels6 a;
    Channels6 b;
    decoder.decode_block(in.left.data(), in.right.data(), 2000, a);
    fresh.decode_block(in.left.data(), in.right.data(), 2000, b);
    EXPECT_TRUE(same_bits(a, b));

    Channels6 tail;
    decoder.flush(tail);
    // 48000 Hz x 20 ms = 960 delayed surround samples.
    EXPECT_EQ(tail.ls.size(), 960u);
    const Channels6 kept = a;
    tq::testing::expect_throw_message<std::runtime_error>([&] { decoder.decode_block(in.left.data(), in.right.data(), 10, a); },
                                     "matrix decoder cannot process after flush");
    // After flush even an empty, null-pointer block is refused.
    tq::testing::expect_throw_message<std::runtime_error>([&] { decoder.decode_block(nullptr, nullptr, 0, a); },
                                     "matrix decoder cannot process after flush");
    // The stereo check still comes first.
    tq::testing::expect_throw_message<std::invalid_argument>([&] { decoder.decode_block(nullptr, nullptr, 10, a); },
                                        "matrix decoder requires stereo input");
    EXPECT_TRUE(same_bits(a, kept));

    // A second flush succeeds, returns empty channels and still reports the configured delay.
    const auto stats = decoder.flush(tail);
    for (const auto* ch : {&tail.l, &tail.r, &tail.c, &tail.lfe, &tail.ls, &tail.rs}) EXPECT_TRUE(ch->empty());
    EXPECT_EQ(stats.rear_delay_ms, 20.0);
}

// With no delay there is no tail, and flush clears channels that held five samples to empty.
TEST(MatrixDecoder, FlushWithoutDelayEmptiesTheChannels) {
    MatrixDecoder decoder({48000, 0.0});
    Channels6 out;
    resize_six_channels(out, 5);
    decoder.flush(out);
    for (const auto* ch : {&out.l, &out.r, &out.c, &out.lfe, &out.ls, &out.rs}) EXPECT_TRUE(ch->empty());
}

}  // namespace
