#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "alac/core/alac_encoder.h"
#include "alac/core/alac_session.h"
#include "alac/tests/alac_bit_reader.h"
#include "testing/signals.h"

namespace tq {
namespace {

using Channels = std::vector<std::vector<std::int32_t>>;  // [ALAC position][frame]

FormatDescription alac_description(unsigned channels, unsigned bits) {
    FormatDescription d;
    d.sample_rate = 44100;
    d.format_id = kFormatAppleLossless;
    d.format_flags = bit_depth_code(bits);
    d.frames_per_packet = 4096;
    d.channels_per_frame = channels;
    d.bits_per_channel = bits;
    return d;
}

FormatDescription pcm_description(unsigned channels, unsigned bits) {
    FormatDescription d;
    d.sample_rate = 44100;
    d.format_id = kFormatLinearPcm;
    d.format_flags = kLinearPcmSignedPackedFlags;
    d.bytes_per_packet = d.bytes_per_frame = channels * ((bits + 7) / 8);
    d.frames_per_packet = 1;
    d.channels_per_frame = channels;
    d.bits_per_channel = bits;
    return d;
}

// One encoder core fed packets of PCM already in ALAC channel order.
class CoreRun {
public:
    CoreRun(unsigned channels, unsigned bits, bool fast = false) : channels_(channels), bits_(bits) {
        encoder_.set_frame_size(4096);
        encoder_.set_fast_mode(fast);
        EXPECT_EQ(encoder_.initialize(alac_description(channels, bits)), 0);
    }

    // Encodes one packet into a buffer of exactly max_output_bytes (so the
    // sanitizer sees any write past it); `console` receives stdout.
    std::vector<std::uint8_t> encode(const Channels& pcm, std::string* console = nullptr) {
        const std::uint32_t frames = static_cast<std::uint32_t>(pcm[0].size());
        const unsigned sample_bytes = (bits_ + 7) / 8;
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(frames) * channels_ * sample_bytes);
        for (std::uint32_t i = 0; i < frames; ++i) {
            for (unsigned c = 0; c < channels_; ++c) {
                pack_sample(&packed[(static_cast<std::size_t>(i) * channels_ + c) * sample_bytes], pcm[c][i], bits_);
            }
        }
        std::vector<std::uint8_t> packet(encoder_.max_output_bytes());
        std::uint32_t bytes = static_cast<std::uint32_t>(packed.size());
        ::testing::internal::CaptureStdout();
        const std::int32_t status = encoder_.encode(pcm_description(channels_, bits_), alac_description(channels_, bits_),
                                                    packed.data(), packet.data(), bytes);
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (console) *console = out;
        EXPECT_EQ(status, 0);
        packet.resize(status == 0 ? bytes : 0);
        return packet;
    }

    ALACEncoder& encoder() { return encoder_; }

private:
    ALACEncoder encoder_;
    unsigned channels_;
    unsigned bits_;
};

std::int32_t full_scale(unsigned bits) { return bits == 32 ? 0x7FFFFFFF : (1 << (bits - 1)) - 1; }

Channels noise(unsigned channels, unsigned bits, std::uint32_t frames, std::uint64_t seed, std::uint32_t silent = 0) {
    testing::TestRandom random(seed);
    Channels pcm(channels, std::vector<std::int32_t>(frames, 0));
    const std::uint64_t span = std::uint64_t{1} << bits;
    for (std::uint32_t i = silent; i < frames; ++i) {
        for (auto& channel : pcm) {
            channel[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(random.next_u64() % span) -
                                                   static_cast<std::int64_t>(span / 2));
        }
    }
    return pcm;
}

Channels tone(unsigned channels, unsigned bits, std::uint32_t frames, double level = 0.25) {
    Channels pcm(channels, std::vector<std::int32_t>(frames));
    for (unsigned c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            pcm[c][i] = static_cast<std::int32_t>(level * full_scale(bits) *
                                                  std::sin(0.02 * (c + 1) * static_cast<double>(i) + c));
        }
    }
    return pcm;
}

// The fields of a compressed element that follow its id and tag.
struct CompressedHeader {
    unsigned unused = 0, partial = 0, bytes_shifted = 0, escape = 0;
    std::uint32_t frames = 0;
    unsigned mix_bits = 0, mix_res = 0;
    unsigned mode_u = 0, order_u = 0, mode_v = 0, order_v = 0;
};

CompressedHeader read_pair_header(testing::AlacBitReader& r, bool stereo) {
    CompressedHeader h;
    h.unused = r.read(12);
    const unsigned flags = r.read(4);
    h.partial = flags >> 3;
    h.bytes_shifted = (flags >> 1) & 3;
    h.escape = flags & 1;
    if (h.partial) h.frames = r.read(32);
    h.mix_bits = r.read(8);
    h.mix_res = r.read(8);
    h.mode_u = r.read(8);
    h.order_u = r.read(8);
    for (unsigned k = 0; k < (h.order_u & 31); ++k) r.read(16);
    if (stereo) {
        h.mode_v = r.read(8);
        h.order_v = r.read(8);
        for (unsigned k = 0; k < (h.order_v & 31); ++k) r.read(16);
    }
    return h;
}

// Full-scale noise cannot be compressed: every depth and element kind writes
// the escape form with the raw samples (20 bits as 20-bit values), without a
// console line, and a short packet carries its frame count.
TEST(AlacEncoderCore, NoiseBecomesEscapeElements) {
    for (unsigned bits : {16u, 20u, 24u, 32u}) {
        for (unsigned channels : {1u, 2u}) {
            for (std::uint32_t frames : {4096u, 1000u}) {
                CoreRun run(channels, bits);
                const Channels pcm = noise(channels, bits, frames, bits * 10 + channels);
                std::string console;
                const auto packet = run.encode(pcm, &console);
                const auto parsed = testing::read_escape_packet(packet, channels, bits, frames);
                ASSERT_TRUE(parsed.ok) << bits << " bits, " << channels << " ch, " << frames;
                EXPECT_EQ(parsed.element_ids, (std::vector<unsigned>{channels - 1}));
                EXPECT_EQ(parsed.partial[0], frames != 4096);
                EXPECT_EQ(parsed.frames, frames);
                EXPECT_EQ(parsed.samples, pcm);
                EXPECT_EQ(console, "");
                const std::size_t expected_bits = 7 + 16 + (frames != 4096 ? 32 : 0) + std::size_t{frames} * channels * bits + 3;
                EXPECT_EQ(packet.size(), (expected_bits + 7) / 8);
                EXPECT_EQ(run.encoder().max_frame_bytes(), packet.size());
            }
        }
    }
}

// 512 silent frames make the searches (on the first eighth) expect a small
// packet; the noise after them makes the written form larger than the escape
// form, so the element is rewritten as an escape and the console says so
// (the pair's line has a blank before the line feed). With 32-bit pairs the
// compressed attempt is larger than the packet buffer itself (--fast writes
// it in full before it measures it; its estimate is exact, so no line).
TEST(AlacEncoderCore, OversizedCompressedAttemptFallsBackToEscape) {
    struct Case {
        unsigned channels, bits;
        bool fast;
        const char* console_prefix;  // empty: no line
    };
    const Case cases[] = {
        {2, 16, false, "compressed frame too big: "}, {1, 20, false, "compressed frame too big: "},
        {2, 32, false, "compressed frame too big: "}, {2, 32, true, ""},
    };
    for (const Case& c : cases) {
        CoreRun run(c.channels, c.bits, c.fast);
        const Channels pcm = noise(c.channels, c.bits, 4096, 99, c.fast ? 0 : 512);
        std::string console;
        const auto packet = run.encode(pcm, &console);
        const auto parsed = testing::read_escape_packet(packet, c.channels, c.bits, 4096);
        ASSERT_TRUE(parsed.ok) << c.channels << " ch " << c.bits << " bits, " << packet.size() << " bytes: " << console;
        EXPECT_EQ(parsed.samples, pcm);
        const std::uint32_t escape_bits = 4096 * c.bits * c.channels + 16;
        if (*c.console_prefix) {
            const std::string tail = " vs. " + std::to_string(escape_bits) + (c.channels == 2 ? " \n" : "\n");
            EXPECT_EQ(console.rfind(c.console_prefix, 0), 0u) << console;
            ASSERT_GE(console.size(), tail.size());
            EXPECT_EQ(console.substr(console.size() - tail.size()), tail) << console;
        } else {
            EXPECT_EQ(console, "");
        }
        EXPECT_LE(packet.size(), run.encoder().max_output_bytes());
    }
}

TEST(AlacEncoderCore, StereoSilenceCodesToAFewBytes) {
    CoreRun run(2, 16);
    const auto packet = run.encode(Channels(2, std::vector<std::int32_t>(4096, 0)));
    EXPECT_LE(packet.size(), 40u);
    testing::AlacBitReader r(packet);
    EXPECT_EQ(r.read(3), 1u);  // CPE
    EXPECT_EQ(r.read(4), 0u);
    const CompressedHeader h = read_pair_header(r, true);
    EXPECT_EQ(h.unused, 0u);
    EXPECT_EQ(h.partial, 0u);
    EXPECT_EQ(h.escape, 0u);
    EXPECT_EQ(h.bytes_shifted, 0u);
    EXPECT_EQ(h.mix_bits, 2u);
    EXPECT_EQ(h.mode_u, 9u);  // mode 0, denominator shift 9
    EXPECT_EQ(h.mode_v, 9u);
    EXPECT_EQ(h.order_u >> 5, 4u);
    EXPECT_TRUE((h.order_u & 31) == 4 || (h.order_u & 31) == 8);
}

// 32-bit input keeps its low 16 bits per channel beside the residuals: the
// pair header says two bytes shifted and the frames' low halves follow the
// coefficients, left above right.
TEST(AlacEncoderCore, ThirtyTwoBitPairWritesTwoShiftedBytes) {
    CoreRun run(2, 32);
    Channels pcm = tone(2, 32, 4096, 0.0001);
    const auto packet = run.encode(pcm);
    testing::AlacBitReader r(packet);
    ASSERT_EQ(r.read(3), 1u);
    r.read(4);
    const CompressedHeader h = read_pair_header(r, true);
    ASSERT_EQ(h.escape, 0u);
    EXPECT_EQ(h.bytes_shifted, 2u);
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t low = r.read(32);
        EXPECT_EQ(low >> 16, static_cast<std::uint32_t>(pcm[0][i]) & 0xFFFF) << i;
        EXPECT_EQ(low & 0xFFFF, static_cast<std::uint32_t>(pcm[1][i]) & 0xFFFF) << i;
    }
}

// --fast changes only two-channel streams: mix resolution 0 and order 8 in
// every compressed pair; 1 and 3 to 8 channels code exactly as without it.
TEST(AlacEncoderCore, FastModeOnlyAffectsStereo) {
    {
        CoreRun run(2, 16, true);
        for (std::uint32_t frames : {4096u, 4096u, 1808u}) {
            const auto packet = run.encode(tone(2, 16, frames, 0.3));
            testing::AlacBitReader r(packet);
            ASSERT_EQ(r.read(3), 1u);
            r.read(4);
            const CompressedHeader h = read_pair_header(r, true);
            ASSERT_EQ(h.escape, 0u);
            EXPECT_EQ(h.mix_res, 0u);
            EXPECT_EQ(h.order_u, 0x88u);
            EXPECT_EQ(h.order_v, 0x88u);
            EXPECT_EQ(h.partial, frames != 4096 ? 1u : 0u);
        }
    }
    for (unsigned channels : {1u, 3u, 6u, 8u}) {
        CoreRun normal(channels, 24), fast(channels, 24, true);
        for (std::uint32_t frames : {4096u, 4096u, 700u}) {
            const Channels pcm = tone(channels, 24, frames, 0.4);
            EXPECT_EQ(normal.encode(pcm), fast.encode(pcm)) << channels << " channels";
        }
    }
}

// The element layout of every channel count (ids and per-id instance tags).
TEST(AlacEncoderCore, ElementMapPerChannelCount) {
    const std::vector<std::vector<unsigned>> ids{
        {0}, {1}, {0, 1}, {0, 1, 0}, {0, 1, 1}, {0, 1, 1, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 1, 0}};
    const std::vector<std::vector<unsigned>> tags{
        {0}, {0}, {0, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1, 1}, {0, 0, 1, 1, 2}, {0, 0, 1, 2, 1}};
    for (unsigned channels = 1; channels <= 8; ++channels) {
        CoreRun run(channels, 16);
        const Channels pcm = noise(channels, 16, 300, channels);
        const auto parsed = testing::read_escape_packet(run.encode(pcm), channels, 16, 300);
        ASSERT_TRUE(parsed.ok) << channels;
        EXPECT_EQ(parsed.element_ids, ids[channels - 1]) << channels;
        EXPECT_EQ(parsed.instance_tags, tags[channels - 1]) << channels;
        EXPECT_EQ(parsed.samples, pcm);
    }
}

// The coefficient sets adapt from packet to packet and are reset only by
// initialize(): the same PCM twice codes differently, a fresh encoder (or a
// re-initialised one) repeats the first packet.
TEST(AlacEncoderCore, CoefficientsCarryOverPackets) {
    const Channels pcm = tone(2, 16, 4096, 0.3);
    CoreRun run(2, 16);
    const auto first = run.encode(pcm);
    const auto second = run.encode(pcm);
    EXPECT_NE(first, second);
    CoreRun fresh(2, 16);
    EXPECT_EQ(fresh.encode(pcm), first);
    ASSERT_EQ(run.encoder().initialize(alac_description(2, 16)), 0);
    EXPECT_EQ(run.encode(pcm), first);
}

TEST(AlacEncoderCore, RefusesBadParameters) {
    ALACEncoder encoder;
    std::vector<std::uint8_t> pcm(4 * 10), packet(1 << 16);
    std::uint32_t bytes = static_cast<std::uint32_t>(pcm.size());
    EXPECT_EQ(encoder.encode(pcm_description(2, 16), alac_description(2, 16), pcm.data(), packet.data(), bytes), -50);
    EXPECT_EQ(encoder.initialize(alac_description(0, 16)), -50);
    EXPECT_EQ(encoder.initialize(alac_description(9, 16)), -50);
    FormatDescription unknown_depth = alac_description(2, 16);
    unknown_depth.format_flags = 5;  // no ALAC depth code
    EXPECT_EQ(encoder.initialize(unknown_depth), -50);
    ASSERT_EQ(encoder.initialize(alac_description(2, 16)), 0);
    EXPECT_EQ(encoder.max_output_bytes(), 4096u * 2 * 5 + 1);
    bytes = 4097 * 4;  // more than one packet
    std::vector<std::uint8_t> big(bytes);
    EXPECT_EQ(encoder.encode(pcm_description(2, 16), alac_description(2, 16), big.data(), packet.data(), bytes), -50);
    bytes = 40;  // input description that does not match the stream
    EXPECT_EQ(encoder.encode(pcm_description(2, 24), alac_description(2, 16), pcm.data(), packet.data(), bytes), -50);

    FormatDescription source = pcm_description(2, 18);
    EXPECT_EQ(encoder.choose_bit_depth(source), 20u);
    source.bits_per_channel = 25;
    EXPECT_EQ(encoder.choose_bit_depth(source), 32u);
    source.format_id = kFormatAppleLossless;
    EXPECT_EQ(encoder.choose_bit_depth(source), 16u);
}

}  // namespace
}  // namespace tq
