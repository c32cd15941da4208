// Raw PCM descriptors, sample scaling and channel order of the
// de-interleaver, and the exact-length reads the drivers rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/encoder_options.h"
#include "dts/input/pcm_deinterleave.h"
#include "dts/input/pcm_format.h"
#include "dts/input/pcm_input.h"
#include "dts/input/pcm_reader.h"
#include "testing/wav_fixture.h"

namespace {

using namespace tq::dts;
using Bytes = std::vector<std::uint8_t>;

// The descriptor is a raw one at 48 kHz. The default byte count of 0 describes an empty stream,
// which make_raw_pcm_info accepts.
PcmInputInfo raw_info(std::uint32_t format, const ChannelLayout& layout, std::uint64_t bytes = 0) {
    RawPcmSettings settings;
    settings.sample_rate = 48000;
    settings.format = format;
    settings.layout = layout;
    return make_raw_pcm_info(bytes, settings);
}

// The bytes are deinterleaved as 2.0 and only core channel 0 of each frame is returned, which is
// where left_only puts the samples.
std::vector<double> deinterleave_mono_pair(std::uint32_t format, const Bytes& bytes, std::uint32_t frames) {
    std::vector<std::vector<double>> channels;
    deinterleave_pcm(bytes.data(), frames, raw_info(format, layout_2_0()), channels);
    EXPECT_EQ(channels.size(), 2u);
    std::vector<double> left;
    for (std::uint32_t f = 0; f < frames; ++f) left.push_back(channels[0][f]);
    return left;
}

// Each sample given once as the left channel, with a zero right channel.
Bytes left_only(const Bytes& samples, std::size_t bytes_per_sample) {
    Bytes out;
    // Each sample of bytes_per_sample bytes is copied and then followed by a zero sample of the
    // same width.
    for (std::size_t i = 0; i < samples.size(); i += bytes_per_sample) {
        out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(i),
                   samples.begin() + static_cast<std::ptrdiff_t>(i + bytes_per_sample));
        out.insert(out.end(), bytes_per_sample, 0);
    }
    return out;
}

// Codes 0..3 map both ways to names and sample sizes. An unknown code gives "?" and size 0.
// Parsing is exact and case-sensitive, and a failed parse leaves its output unchanged, so parsed
// stays 7.
TEST(PcmFormat, Codes) {
    const char* names[] = {"s16le", "s24le", "s32le", "f32le"};
    const std::uint32_t bytes[] = {2, 3, 4, 4};
    for (std::uint32_t code = 0; code < 4; ++code) {
        EXPECT_STREQ(pcm_format_name(code), names[code]);
        EXPECT_EQ(pcm_bytes_per_sample(code), bytes[code]);
        std::uint32_t parsed = 99;
        EXPECT_TRUE(parse_pcm_format(names[code], parsed));
        EXPECT_EQ(parsed, code);
    }
    EXPECT_STREQ(pcm_format_name(4), "?");
    EXPECT_EQ(pcm_bytes_per_sample(0xFFFFFFFFu), 0u);
    std::uint32_t parsed = 7;
    for (const char* bad : {"S16LE", "s16be", "s16", "", "f64le"}) EXPECT_FALSE(parse_pcm_format(bad, parsed)) << bad;
    EXPECT_EQ(parsed, 7u);
}

// The bytes are little-endian: 0x00 0x80 reads as -32768, which gives -1.0, and 0x7FFF gives 32767
// / 32768.
TEST(Deinterleave, SampleScalingOfTheFourFormats) {
    // s16: v x 2^-15.
    EXPECT_EQ(deinterleave_mono_pair(kPcmS16, left_only({0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF}, 2), 4),
              (std::vector<double>{-1.0, 32767.0 / 32768.0, std::ldexp(1.0, -15), -std::ldexp(1.0, -15)}));
    // s24: sign-extended from bit 23, v x 2^-23.
    const Bytes s24 = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x56, 0x34, 0x12};
    // Traced: FF FF 7F gives 0x7FFFFF, 00 00 80 sign-extends to -2^23 and gives -1.0, FF FF FF
    // gives -1, and 56 34 12 gives 0x123456.
    EXPECT_EQ(deinterleave_mono_pair(kPcmS24, left_only(s24, 3), 5),
              (std::vector<double>{8388607 * std::ldexp(1.0, -23), -1.0, std::ldexp(1.0, -23), -std::ldexp(1.0, -23),
                                   0x123456 * std::ldexp(1.0, -23)}));
    // s32: v x 2^-31.
    const Bytes s32 = {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(deinterleave_mono_pair(kPcmS32, left_only(s32, 4), 3),
              (std::vector<double>{-1.0, 2147483647 * std::ldexp(1.0, -31), std::ldexp(1.0, -31)}));
    // f32: limited to -1..1, NaN reads as 1.
    const float floats[] = {1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 0.25f, -1.0f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            1.0e-30f};
    Bytes raw(sizeof floats);
    std::memcpy(raw.data(), floats, sizeof floats);  // little-endian host
    // 1.5f clamps to 1, -2.0f to -1, and NaN reads as 1. 1e-30f lies inside the range and passes
    // unchanged, widened to double.
    EXPECT_EQ(deinterleave_mono_pair(kPcmF32, left_only(raw, 4), 8),
              (std::vector<double>{1.0, -1.0, 1.0, 0.25, -1.0, 1.0, -1.0, static_cast<double>(1.0e-30f)}));
}

TEST(Deinterleave, SourceOrderToCoreOrder) {
    // 5.1 interleaved L R C LFE Ls Rs comes out C L R Ls Rs LFE; slot s of frame f holds 100 f + s.
    const PcmInputInfo info = raw_info(kPcmS16, layout_5_1());
    std::vector<std::int32_t> samples;
    for (int f = 0; f < 3; ++f)
        for (int s = 0; s < 6; ++s) samples.push_back(100 * f + s);
    const Bytes bytes = tq::testing::pcm_bytes(samples, 16);
    // The output starts as 9 channels of 77 samples so the test can see deinterleave_pcm resize it
    // to 6 channels of 3 frames.
    std::vector<std::vector<double>> channels(9, std::vector<double>(77, 5.0));  // replaced whole
    deinterleave_pcm(bytes.data(), 3, info, channels);
    ASSERT_EQ(channels.size(), 6u);
    // Core channel c reads source slot slot_of_core[c]; for example, core 0 (C) reads slot 2 of
    // the L R C LFE Ls Rs input.
    const int slot_of_core[] = {2, 0, 1, 4, 5, 3};
    for (int c = 0; c < 6; ++c) {
        ASSERT_EQ(channels[c].size(), 3u);
        // The s16 scale is 2^-15, so multiplying by 32768 recovers the integer exactly.
        for (int f = 0; f < 3; ++f) EXPECT_EQ(channels[c][f] * 32768.0, 100 * f + slot_of_core[c]) << c << " " << f;
    }

    // A WAVE file's own order (here 3.0 from its mask) works the same way.
    PcmInputInfo three = raw_info(kPcmS16, layout_3_0());
    // The slots hold R = 1, C = 2 and L = 3, so core order C L R must read 2, 3 and 1. The vector
    // left over from the 5.1 case is reused.
    three.source_order = {kSpeakerR, kSpeakerC, kSpeakerL};
    const Bytes one_frame = tq::testing::pcm_bytes({1, 2, 3}, 16);
    deinterleave_pcm(one_frame.data(), 1, three, channels);
    EXPECT_EQ(channels[0][0] * 32768.0, 2);  // C
    EXPECT_EQ(channels[1][0] * 32768.0, 3);  // L
    EXPECT_EQ(channels[2][0] * 32768.0, 1);  // R
}

TEST(Deinterleave, Errors) {
    std::vector<std::vector<double>> channels;
    PcmInputInfo info = raw_info(kPcmS16, layout_2_0());
    // A null pointer with one frame to read throws. With zero frames it is accepted, and the
    // channels are still sized to the layout, empty.
    EXPECT_THROW(deinterleave_pcm(nullptr, 1, info, channels), std::invalid_argument);
    deinterleave_pcm(nullptr, 0, info, channels);  // nothing to read: fine
    EXPECT_EQ(channels.size(), 2u);
    EXPECT_TRUE(channels[0].empty());

    const Bytes bytes(64);
    // A source order of one speaker against a two-channel layout fails the count check.
    info.source_order = {kSpeakerL};
    try {
        deinterleave_pcm(bytes.data(), 1, info, channels);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "PCM source order/layout mismatch");
    }
    // The count matches, but LFE is not part of 2.0, so it cannot be placed.
    info.source_order = {kSpeakerL, kSpeakerLfe};
    try {
        deinterleave_pcm(bytes.data(), 1, info, channels);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "source speaker not present in selected layout");
    }
}

TEST(RawPcm, Descriptor) {
    const PcmInputInfo info = raw_info(kPcmS24, layout_5_1(), 18 * 1000);
    EXPECT_EQ(info.sample_rate, 48000u);
    EXPECT_EQ(info.format, kPcmS24);
    EXPECT_EQ(info.layout.name, "5.1");
    EXPECT_EQ(info.source_order, default_source_order(layout_5_1()));
    EXPECT_EQ(info.data_offset, 0u);
    EXPECT_EQ(info.data_bytes, 18000u);
    EXPECT_FALSE(info.is_wave || info.is_extensible);
    EXPECT_EQ(info.channel_mask, 0u);
    EXPECT_STREQ(input_kind_name(info), "raw PCM");
    // 5.1 at s24 is 6 x 3 = 18 bytes per frame, so 18000 bytes give 1000 frames.
    EXPECT_EQ(pcm_frame_bytes(info), 18u);
    EXPECT_EQ(pcm_frame_count(info), 1000u);
    EXPECT_EQ(raw_info(kPcmF32, layout_2_0(), 0).data_bytes, 0u);  // an empty file is accepted

    const auto message = [](RawPcmSettings s, std::uint64_t bytes) -> std::string {
        try {
            make_raw_pcm_info(bytes, s);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    };
    RawPcmSettings s;
    s.sample_rate = 48000;
    s.format = kPcmS16;
    s.layout = layout_4_0();
    // A 4.0 s16 frame is 8 bytes, so 16 bytes are two whole frames and 18 are not.
    EXPECT_EQ(message(s, 16), "");
    s.source_order = {kSpeakerRs, kSpeakerLs, kSpeakerR, kSpeakerL};  // a given order is kept
    EXPECT_EQ(make_raw_pcm_info(16, s).source_order, s.source_order);
    s.source_order = {kSpeakerL, kSpeakerR};
    EXPECT_EQ(message(s, 16), "raw PCM source-order channel count mismatch");
    s.source_order.clear();
    EXPECT_EQ(message(s, 18), "raw PCM byte count is not whole interleaved frames");
    s.format = 9;
    // An unknown format is refused with the frame message even for 0 bytes.
    EXPECT_EQ(message(s, 0), "raw PCM byte count is not whole interleaved frames");
    s.format = kPcmS16;
    s.sample_rate = 96000;
    // The only sample rates allowed are 44100 and 48000.
    EXPECT_EQ(message(s, 16), "raw PCM sample rate must be 44100 or 48000");
    s.sample_rate = 44100;
    s.layout = ChannelLayout{};
    // A default-constructed layout is refused as invalid.
    EXPECT_EQ(message(s, 16), "invalid raw PCM layout");
}

TEST(RawPcm, ProbeMeasuresTheWholeStream) {
    EncoderOptions options;
    options.raw = true;
    options.raw_sample_rate = 44100;
    options.raw_format = static_cast<std::int32_t>(kPcmS16);
    options.raw_layout = layout_2_0();
    std::istringstream in(std::string(400, '\0'));
    in.seekg(100);
    // The stream is already at byte 100, yet the probe measures all 400 bytes.
    const PcmInputInfo info = probe_input(in, raw_pcm_settings(options));
    EXPECT_EQ(info.data_bytes, 400u);
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_EQ(in.tellg(), std::streampos(0));  // raw input starts at byte 0
    EXPECT_TRUE(in.good());
}

TEST(PcmReader, ExactReadsAndRewind) {
    const std::vector<std::int32_t> samples = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5};
    tq::testing::WavShape shape;
    // The default shape holds the interleaved pairs (k, -k), which reads as five frames in two
    // channels.
    const Bytes file = tq::testing::make_wav(shape, samples);
    std::istringstream in(std::string(file.begin(), file.end()));
    EncoderOptions wave;
    const PcmInputInfo info = probe_input(in, raw_pcm_settings(wave));
    EXPECT_EQ(pcm_frame_count(info), 5u);

    std::vector<std::uint8_t> scratch;
    std::vector<std::vector<double>> channels;
    read_pcm_block(in, info, 3, scratch, channels);
    EXPECT_EQ(channels[0], (std::vector<double>{1 / 32768.0, 2 / 32768.0, 3 / 32768.0}));
    EXPECT_EQ(channels[1], (std::vector<double>{-1 / 32768.0, -2 / 32768.0, -3 / 32768.0}));
    try {
        // After three frames have been read, a request for three more finds only two and throws
        // instead of returning a short block.
        read_pcm_frames(in, info, 3, scratch);  // only two frames are left
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unexpected end of PCM input");
    }
    // Rewinding returns to the start of the data, so the next reads see frame 0 again.
    rewind_pcm_input(in, info);
    read_pcm_block(in, info, 5, scratch, channels);
    EXPECT_EQ(channels[0][4], 5 / 32768.0);
    // Reading zero frames succeeds even at the end of the data and leaves scratch empty.
    read_pcm_frames(in, info, 0, scratch);  // an empty read always succeeds
    EXPECT_TRUE(scratch.empty());

    rewind_pcm_input(in, info);
    const auto whole = read_whole_pcm(in, info);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[1], (std::vector<double>{-1 / 32768.0, -2 / 32768.0, -3 / 32768.0, -4 / 32768.0, -5 / 32768.0}));

    // A data claim beyond the bytes present is refused before anything is allocated.
    PcmInputInfo claim = info;
    claim.data_bytes = std::uint64_t{1} << 40;
    rewind_pcm_input(in, claim);
    try {
        read_whole_pcm(in, claim);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unexpected end of PCM input");
    }
    claim.data_bytes = info.data_bytes + 1;  // one byte short is short too
    rewind_pcm_input(in, claim);
    EXPECT_THROW(read_whole_pcm(in, claim), std::runtime_error);
}

// A path counts as FLAC only when it ends in ".flac" in any letter case. A bare ".flac" counts, a
// ".flac" directory part earlier in the path does not, and backslash paths work too.
TEST(FlacInputName, ByExtension) {
    const struct {
        const char* path;
        bool flac;
    } cases[] = {
        {"a.flac", true},   {"a.FLAC", true},        {"dir.x/a.Flac", true}, {"a.flac.wav", false},
        {"flac", false},    {"dir.flac/a", false},   {".flac", true},        {"a.fla", false},
        {"a.flacc", false}, {"C:\\m\\b.fLaC", true}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(input_is_flac(c.path), c.flac) << c.path;
}

}  // namespace
