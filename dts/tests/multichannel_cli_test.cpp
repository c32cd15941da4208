// tq-dts on 3.0, 4.0, 5.0 and 5.1 input, end to end: frame sizes and headers
// at every rate and bit rate, what FFmpeg's probe and decoder make of the streams,
// channel routing through a real decoder, the equivalence of speaker masks and
// raw input, the report, the errors, and byte-identical output whatever the
// QMF kernel, allocator search or maths library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dts/tests/cli_harness.h"
#include "dts/tests/multichannel_fixtures.h"
#include "testing/dts_core_reader.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using namespace tq::dts::testing;
using tq::testing::read_file_bytes;
using tq::testing::TempDir;
using tq::testing::write_file_bytes;
using Bytes = std::vector<std::uint8_t>;

// The four nominal bit rates every layout is encoded at.
constexpr std::uint32_t kBitRates[] = {768000, 1024000, 1152000, 1411200};

// The -b argument in kbit/s; integer division turns 1411200 into "1411".
std::string kbps_argument(std::uint32_t bit_rate) {
    return bit_rate == 1411200 ? "1411" : std::to_string(bit_rate / 1000);
}

// The values the frame header's rate field must carry for each nominal bit rate; any other rate
// falls to the default.
std::uint32_t rate_code(std::uint32_t bit_rate) {
    switch (bit_rate) {
        case 768000: return 15;
        case 1024000: return 17;
        case 1152000: return 18;
        default: return 22;
    }
}

// Runs the encoder with input and output paths first and any options after them, returning exit
// code and captured output.
tq::testing::ProcessResult encode(const std::string& in, const std::string& out,
                                  const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{in, out};
    args.insert(args.end(), options.begin(), options.end());
    return run_tq_dts(args);
}

// Options that describe headerless PCM: sample format from the bit depth, rate and layout name, so
// raw input carries the facts a WAVE header would.
std::vector<std::string> raw_options(const MultichannelLayoutCase& layout, std::uint32_t rate, int bits) {
    return {"--raw", "--pcm-format", bits == 16 ? "s16le" : "s24le", "--sample-rate", std::to_string(rate),
            "--layout", layout.name};
}

// ---- Every layout at every rate and bit rate --------------------------------

class LayoutAtRate : public ::testing::TestWithParam<std::tuple<std::string, std::uint32_t>> {};

// 7892 samples: 8 frames, the last zero-padded by 300, enough for every
// rate's first odd-sized frame (the fifth at 48 kHz and 1411.2 kbit/s, the
// seventh at 44.1 kHz and 1024 kbit/s); the padding is under the decoder's
// 480-sample delay, so a ninth frame follows.
TEST_P(LayoutAtRate, WaveAndRawGiveExactFramesThatDecodeCleanly) {
    TQ_REQUIRE_TOOL("ffmpeg");
    // The test parameter is the layout name and the sample rate; the layout row supplies masks,
    // amode, channel count and the expected decoder layout name.
    const auto& layout = multichannel_layout(std::get<0>(GetParam()));
    const std::uint32_t rate = std::get<1>(GetParam());
    constexpr std::size_t kSamples = 7892;
    const auto channels = noise_channels(layout.channels, kSamples, 21);
    TempDir dir;
    int mask_turn = 0;
    std::vector<tq::testing::DecodeInput> streams;  // probed and decoded together at the end
    for (const std::uint32_t bit_rate : kBitRates) {
        SCOPED_TRACE(::testing::Message() << layout.name << " at " << rate << " Hz, " << bit_rate << " bit/s");
        // On odd turns, layouts that have an alternative speaker mask use it, so both masks are
        // encoded across the four bit rates; layouts with other_mask 0 always use their main mask.
        const std::uint32_t mask = (mask_turn++ % 2 == 1 && layout.other_mask != 0) ? layout.other_mask : layout.mask;
        const std::string wave_out = dir.file("wave_" + std::to_string(bit_rate) + ".dts");
        // The same 24-bit samples are written both as WAVE and as raw PCM in the default channel
        // order.
        write_file_bytes(dir.file("in.wav"), multichannel_wav(layout, rate, 24, mask, channels));
        write_file_bytes(dir.file("in.pcm"), multichannel_raw(24, channels));
        const auto wave = encode(dir.file("in.wav"), wave_out, {"-b", kbps_argument(bit_rate)});
        ASSERT_EQ(wave.exit_code, 0) << wave.err;
        auto raw_args = raw_options(layout, rate, 24);
        raw_args.insert(raw_args.end(), {"-b", kbps_argument(bit_rate)});
        const auto raw = encode(dir.file("in.pcm"), dir.file("raw.dts"), raw_args);
        ASSERT_EQ(raw.exit_code, 0) << raw.err;

        const Bytes stream = read_file_bytes(wave_out);
        // Raw input given in the layout's default order must produce a byte-identical stream to
        // the WAVE input.
        EXPECT_EQ(read_file_bytes(dir.file("raw.dts")), stream) << "raw input in its default order";

        const auto frames = tq::testing::split_dts_core_stream(stream);
        // Nine expected sizes: the 7892 samples fill eight frames, and a ninth follows because the
        // padding is under the decoder's delay.
        const auto sizes = expected_frame_sizes(rate, bit_rate, 9);
        ASSERT_EQ(frames.size(), sizes.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto f = tq::testing::read_dts_core_frame(frames[i]);
            EXPECT_EQ(f.header.frame_bytes(), sizes[i]) << "frame " << i;
            EXPECT_EQ(f.header.amode, layout.amode);
            // The LFE flag field must be 2 when the layout has an LFE channel and 0 otherwise.
            EXPECT_EQ(f.header.lff, layout.has_lfe ? 2u : 0u);
            // The sample-rate code expected for 48 kHz versus 44.1 kHz.
            EXPECT_EQ(f.header.sfreq, rate == 48000 ? 13u : 8u);
            EXPECT_EQ(f.header.rate, rate_code(bit_rate));
            // Primary channels exclude the LFE, so 5.1 has 5 and 5.0 also has 5.
            EXPECT_EQ(f.primary.channels, layout.channels - (layout.has_lfe ? 1u : 0u));
            // Every frame must be zero-filled after its payload up to its fixed size.
            EXPECT_TRUE(f.zero_after_payload);
        }
        // The stream is queued so one decoder run at the end handles all four bit rates.
        streams.push_back({wave_out, {}});
    }

    std::vector<tq::testing::DecodedAudio> decoded;
    // Decoder output must be error-free with empty stderr, and decoded holds one entry per queued
    // stream in the same order.
    const auto d = tq::testing::ffmpeg_decode_all(streams, &decoded, true);
    EXPECT_EQ(d.exit_code, 0);
    EXPECT_EQ(d.err, "");
    for (std::size_t k = 0; k < streams.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << layout.name << " at " << rate << " Hz, " << kBitRates[k] << " bit/s");
        EXPECT_EQ(decoded[k].channels, layout.channels);
        EXPECT_EQ(decoded[k].channel_layout, layout.ffprobe_layout);
        EXPECT_EQ(decoded[k].stream_sample_rate, std::to_string(rate));
        // Nine frames of 1024 samples per channel, interleaved across the layout's channels.
        EXPECT_EQ(decoded[k].interleaved.size(), std::size_t{9} * 1024 * layout.channels);
    }
}

// Runs the test for each of four layouts at two rates, eight instances in all.
INSTANTIATE_TEST_SUITE_P(All, LayoutAtRate,
                         ::testing::Combine(::testing::Values("3.0", "4.0", "5.0", "5.1"),
                                            ::testing::Values(44100u, 48000u)),
                         [](const auto& info) {
                             // The name joins layout and rate, for example "5.1" and 48000 give
                             // "5.1_48000".
                             std::string name = std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param));
                             // The dot is removed because test names may hold only letters, digits
                             // and underscores, so the example becomes "Layout51_48000".
                             name.erase(name.find('.'), 1);
                             return "Layout" + name;
                         });

// ---- Channel routing through a decoder --------------------------------------

// Each input slot's tone comes out of the decoder in the matching slot at its
// level (within 1 dB), and no other slot's tone leaks in; the LFE tone in the
// LFE channel.
TEST(MultichannelRouting, EachToneReachesItsOwnChannel) {
    TQ_REQUIRE_TOOL("ffmpeg");
    constexpr double kRate = 48000.0;
    constexpr std::size_t kSamples = 24000;
    TempDir dir;
    // Every layout's run first, then one FFmpeg run decodes the streams.
    std::vector<tq::testing::DecodeInput> streams;
    // One 0.5 s (24000-sample) tone file per layout, each input slot on its own frequency.
    for (const auto& layout : multichannel_layouts()) {
        SCOPED_TRACE(layout.name);
        streams.push_back({dir.file(std::string("out_") + layout.name + ".dts"), {}});
        write_file_bytes(dir.file("in.wav"),
                         multichannel_wav(layout, 48000, 24, layout.mask, tone_channels(layout, kRate, kSamples)));
        ASSERT_EQ(encode(dir.file("in.wav"), streams.back().path).exit_code, 0);
    }
    std::vector<tq::testing::DecodedAudio> all;
    // The decoded list is indexed like streams, which follow the order of multichannel_layouts().
    ASSERT_EQ(tq::testing::ffmpeg_decode_all(streams, &all).exit_code, 0);
    for (std::size_t k = 0; k < streams.size(); ++k) {
        const auto& layout = multichannel_layouts()[k];
        SCOPED_TRACE(layout.name);
        const std::vector<double>& decoded = all[k].interleaved;
        const int channels = all[k].channels;
        ASSERT_EQ(channels, layout.channels);
        // Whole cycles of every tone (10 Hz spacing) well inside the decoded signal.
        const std::size_t begin = 4800, end = begin + 14400;
        // The decoded signal must reach sample 19200 per channel, the end of the 0.3 s window
        // starting 0.1 s in.
        ASSERT_GE(decoded.size() / static_cast<std::size_t>(channels), end);
        for (int out = 0; out < channels; ++out) {
            for (int in = 0; in < layout.channels; ++in) {
                // Measures, in decoded slot out, the amplitude of the tone that input slot in was
                // given, over the fixed window.
                const double level = tone_amplitude(decoded, channels, out, slot_tone_hz(layout, in), kRate, begin, end);
                if (in == out) {
                    // The matching slot must come out at the 0.25 input amplitude, within 1 dB.
                    EXPECT_NEAR(20.0 * std::log10(level / 0.25), 0.0, 1.0) << "slot " << out;
                } else {
                    // A leaked tone must stay below 0.25 x 1e-3, that is 60 dB under the level of
                    // a routed tone.
                    EXPECT_LT(level, 0.25 * 1e-3) << "tone of slot " << in << " in slot " << out;
                }
            }
        }
    }
}

// Channels fed digital silence decode to exact zeros, whatever the others carry.
// Streams this quiet are mostly zero bytes, which ffmpeg's format probe does
// not take for DTS: the demuxer is named.
TEST(MultichannelRouting, SilentChannelsDecodeToExactZeros) {
    TQ_REQUIRE_TOOL("ffmpeg");
    struct Case {
        const char* layout;
        std::vector<int> active;  // file slots that carry a tone
    };
    // Each case lists the file slots that carry a tone; all other slots are fed exact zeros.
    const Case cases[] = {{"5.1", {1, 3}}, {"5.1", {2}}, {"4.0", {0, 3}}, {"3.0", {2}}};
    TempDir dir;
    // Every case's run first, then one FFmpeg run decodes the streams.
    std::vector<tq::testing::DecodeInput> streams;
    for (const auto& c : cases) {
        const auto& layout = multichannel_layout(c.layout);
        SCOPED_TRACE(::testing::Message() << c.layout << ", " << c.active.size() << " active slot(s)");
        // The extra arguments force the DTS demuxer for this stream, since the format probe would
        // not recognise such quiet streams.
        streams.push_back({dir.file("out" + std::to_string(streams.size()) + ".dts"), {"-f", "dts"}});
        write_file_bytes(dir.file("in.wav"), multichannel_wav(layout, 44100, 16, layout.mask,
                                                              tone_channels(layout, 44100.0, 6000, c.active)));
        ASSERT_EQ(encode(dir.file("in.wav"), streams.back().path).exit_code, 0);
    }
    std::vector<tq::testing::DecodedAudio> all;
    const auto d = tq::testing::ffmpeg_decode_all(streams, &all);
    ASSERT_EQ(d.exit_code, 0) << d.err;
    EXPECT_EQ(d.err, "");
    for (std::size_t k = 0; k < streams.size(); ++k) {
        const auto& c = cases[k];
        const auto& layout = multichannel_layout(c.layout);
        SCOPED_TRACE(::testing::Message() << c.layout << ", " << c.active.size() << " active slot(s)");
        const std::vector<double>& decoded = all[k].interleaved;
        const int channels = layout.channels;
        // 6000 samples: six frames, then a seventh, as the padding (144) is
        // under the decoder's delay.
        ASSERT_EQ(decoded.size(), std::size_t{7} * 1024 * layout.channels);
        for (int slot = 0; slot < channels; ++slot) {
            bool active = false;
            // A slot is active when it appears in the case's list of tone slots.
            for (const int a : c.active) active = active || a == slot;
            double peak = 0.0;
            // Steps through the interleaved output one channel at a time, starting at this slot's
            // offset.
            for (std::size_t i = static_cast<std::size_t>(slot); i < decoded.size(); i += static_cast<std::size_t>(channels))
                peak = std::max(peak, std::fabs(decoded[i]));
            if (active) {
                EXPECT_GT(peak, 0.1) << "slot " << slot;
            } else {
                // Inactive slots must decode to exact zeros, not merely quiet samples.
                EXPECT_EQ(peak, 0.0) << "slot " << slot;
            }
        }
    }
}

// ---- The same audio, however it is described ----------------------------------

TEST(MultichannelInput, MasksAndRawOrderGiveIdenticalStreams) {
    TempDir dir;
    // For every layout, the main mask, the alternative mask when one exists, and raw input must
    // all give the same bytes.
    for (const auto& layout : multichannel_layouts()) {
        SCOPED_TRACE(layout.name);
        const auto channels = noise_channels(layout.channels, 3000, 5);
        write_file_bytes(dir.file("a.wav"), multichannel_wav(layout, 48000, 16, layout.mask, channels));
        ASSERT_EQ(encode(dir.file("a.wav"), dir.file("a.dts")).exit_code, 0);
        const Bytes expected = read_file_bytes(dir.file("a.dts"));
        ASSERT_FALSE(expected.empty());
        // Layouts without an alternative mask skip the second WAVE file.
        if (layout.other_mask != 0) {
            write_file_bytes(dir.file("b.wav"), multichannel_wav(layout, 48000, 16, layout.other_mask, channels));
            ASSERT_EQ(encode(dir.file("b.wav"), dir.file("b.dts")).exit_code, 0);
            EXPECT_EQ(read_file_bytes(dir.file("b.dts")), expected) << "mask 0x" << std::hex << layout.other_mask;
        }
        // Raw 16-bit PCM in the default order is the third description of the same samples.
        write_file_bytes(dir.file("c.pcm"), multichannel_raw(16, channels));
        ASSERT_EQ(encode(dir.file("c.pcm"), dir.file("c.dts"), raw_options(layout, 48000, 16)).exit_code, 0);
        EXPECT_EQ(read_file_bytes(dir.file("c.dts")), expected) << "raw";
    }
}

// The data chunk's whole sample frames are the input: a trailing partial
// frame and the chunks after the data are never encoded.
TEST(MultichannelInput, StopsAtTheLastWholeFrameOfTheDataChunk) {
    // 2500 samples of 5.1 noise; the plain encode is the reference the damaged file must
    // reproduce.
    const auto& layout = multichannel_layout("5.1");
    const auto channels = noise_channels(6, 2500, 9);
    TempDir dir;
    write_file_bytes(dir.file("plain.wav"), multichannel_wav(layout, 48000, 16, 0x3F, channels));
    ASSERT_EQ(encode(dir.file("plain.wav"), dir.file("plain.dts")).exit_code, 0);

    // Same shape as the plain file but with a 4000-byte LIST chunk after the data, which must not
    // be read as audio.
    auto shape = multichannel_shape(layout, 48000, 16, 0x3F);
    shape.chunks_after_data = tq::testing::riff_chunk("LIST", Bytes(4000, 0x55));
    Bytes wav = tq::testing::make_wav_from_doubles(shape, tq::testing::interleave(channels));
    // Five bytes of a partial frame at the end of the data chunk: grow its size.
    const std::size_t data_size_at = 12 + 8 + 40 + 4;
    // Confirms the computed offset really lands on the "data" id before the file is edited.
    ASSERT_EQ(std::string(wav.begin() + data_size_at - 4, wav.begin() + data_size_at), "data");
    // 2500 frames of six 16-bit channels is 12 bytes per frame, 30000 bytes.
    const std::uint32_t data_size = 2500 * 12;
    const Bytes partial(5, 0x7F);
    // The five bytes go right after the samples, before the LIST chunk, so the chunk after the
    // data stays intact.
    wav.insert(wav.begin() + static_cast<std::ptrdiff_t>(data_size_at + 4 + data_size), partial.begin(), partial.end());
    // Only the two low size bytes are rewritten: 30000 and 30005 both fit below 65536, so the
    // upper bytes stay zero.
    wav[data_size_at] = static_cast<std::uint8_t>((data_size + 5) & 0xFF);
    wav[data_size_at + 1] = static_cast<std::uint8_t>((data_size + 5) >> 8);
    write_file_bytes(dir.file("extra.wav"), wav);
    const auto r = encode(dir.file("extra.wav"), dir.file("extra.dts"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Identical output shows the partial frame and the LIST chunk were dropped.
    EXPECT_EQ(read_file_bytes(dir.file("extra.dts")), read_file_bytes(dir.file("plain.dts")));
}

// ---- Report -----------------------------------------------------------------------

TEST(MultichannelReport, StreamedRunsReportInputOutputPathAndPadding) {
    struct Case {
        const char* layout;
        std::uint32_t rate;
        std::uint32_t bit_rate;
        int bits;
        bool raw;
        std::size_t samples;
        const char* lines;  // up to the Realized line
        const char* padding;
    };
    // Three runs: 5000 samples need a sixth frame (6144 - 5000 = 1144 padding); 9216 is exactly
    // nine frames, so a tenth frame of zeros follows (padding 1024); a single sample gives one
    // frame padded by 1023, which needs no second frame.
    const Case cases[] = {
        {"5.1", 48000, 1411200, 24, false, 5000,
         "Input: 48000 Hz, s24le, 5.1, 5000 samples/channel (WAVEFORMATEXTENSIBLE)\n"
         "Output: 1411200 bit/s nominal, 3763-3764 bytes/frame, 6 DTS frames\n"
         "Path: adaptive multichannel Core (AMODE 9 + LFF2)\n"
         "Realized average bitrate: 1411187.50 bit/s\n",
         "Final frame zero-padded by 1144 samples/channel\n"},  // 120 short of the delay: one frame more
        {"4.0", 44100, 768000, 16, true, 9216,
         "Input: 44100 Hz, s16le, 4.0, 9216 samples/channel (raw PCM)\n"
         "Output: 768000 bit/s nominal, 2229-2230 bytes/frame, 10 DTS frames\n"
         "Path: adaptive multichannel Core (AMODE 8)\n"
         "Realized average bitrate: 767994.61 bit/s\n",
         "Final frame zero-padded by 1024 samples/channel\n"},  // whole frames: one of zeros follows
        {"3.0", 48000, 768000, 16, false, 1,
         "Input: 48000 Hz, s16le, 3.0, 1 samples/channel (WAVEFORMATEXTENSIBLE)\n"
         "Output: 768000 bit/s nominal, 2048 bytes/frame, 1 DTS frames\n"
         "Path: adaptive multichannel Core (AMODE 5)\n"
         "Realized average bitrate: 768000.00 bit/s\n",
         "Final frame zero-padded by 1023 samples/channel\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.layout << (c.raw ? " raw" : " WAVE"));
        const auto& layout = multichannel_layout(c.layout);
        const auto channels = noise_channels(layout.channels, c.samples, 3);
        std::vector<std::string> options{"-b", kbps_argument(c.bit_rate)};
        std::string input;
        if (c.raw) {
            input = dir.file("in.pcm");
            write_file_bytes(input, multichannel_raw(c.bits, channels));
            const auto raw = raw_options(layout, c.rate, c.bits);
            options.insert(options.end(), raw.begin(), raw.end());
        } else {
            input = dir.file("in.wav");
            write_file_bytes(input, multichannel_wav(layout, c.rate, static_cast<std::uint16_t>(c.bits), layout.mask,
                                                     channels));
        }
        const auto r = encode(input, dir.file("out.dts"), options);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The report must begin with the banner line and then the case's lines exactly, up to the
        // realized bitrate.
        const std::string head = std::string("TQ-DTS 1.0.1.0 - Quillmoor DTS Core Audio Encoder\n") + c.lines;
        ASSERT_EQ(r.out.substr(0, head.size()), head);
        const std::string rest = r.out.substr(head.size());
        // The band-groups line has figures that vary, so it is parsed as low/average/high rather
        // than compared as text.
        const std::string prefix = "Active band-groups min/avg/max: ";
        ASSERT_EQ(rest.substr(0, prefix.size()), prefix) << rest;
        const std::size_t end = rest.find('\n');
        ASSERT_NE(end, std::string::npos);
        const std::string figures = rest.substr(prefix.size(), end - prefix.size());
        // The first and last slash split the three figures; two distinct slashes are required.
        const std::size_t slash1 = figures.find('/'), slash2 = figures.rfind('/');
        ASSERT_TRUE(slash1 != std::string::npos && slash2 != slash1) << figures;
        const std::string average_text = figures.substr(slash1 + 1, slash2 - slash1 - 1);
        const double low = std::stod(figures.substr(0, slash1)), average = std::stod(average_text),
                     high = std::stod(figures.substr(slash2 + 1));
        // The average must be printed with exactly two decimals, checked by reprinting the parsed
        // value.
        char two_decimals[32];
        std::snprintf(two_decimals, sizeof two_decimals, "%.2f", average);
        EXPECT_EQ(average_text, two_decimals);
        EXPECT_LE(low, average);
        EXPECT_LE(average, high);
        // The maximum may not exceed 4 x 32 band groups per primary (non-LFE) channel, for example
        // 640 for 5.1.
        EXPECT_LE(high, 4.0 * 32 * (layout.channels - (layout.has_lfe ? 1 : 0)));
        // The padding line must be the last line of the report.
        EXPECT_EQ(rest.substr(end + 1), c.padding);

        // The same encode with -q must print nothing and write the same bytes.
        const auto quiet = [&] {
            auto q = options;
            q.push_back("-q");
            return encode(input, dir.file("quiet.dts"), q);
        }();
        EXPECT_EQ(quiet.exit_code, 0);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(read_file_bytes(dir.file("quiet.dts")), read_file_bytes(dir.file("out.dts")));
    }
}

TEST(MultichannelReport, EmptyInputIsRefusedWithoutOutput) {
    const auto& layout = multichannel_layout("5.1");
    TempDir dir;
    // A 5.1 file with zero samples; the run must fail with the message and create no output file.
    write_file_bytes(dir.file("in.wav"), multichannel_wav(layout, 48000, 16, 0x60F, tone_channels(layout, 48000.0, 0)));
    const auto r = encode(dir.file("in.wav"), dir.file("out.dts"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "TQ-DTS: input holds no audio samples\n");
    EXPECT_FALSE(tq::testing::file_exists(dir.file("out.dts")));
}

// ---- Errors -------------------------------------------------------------------------

TEST(MultichannelErrors, StereoPolicyOptionsAreRefusedBeforeAnyFrame) {
    const auto& layout = multichannel_layout("5.1");
    TempDir dir;
    write_file_bytes(dir.file("in.wav"), multichannel_wav(layout, 48000, 16, 0x3F, noise_channels(6, 3000, 1)));
    // Each stereo-only option must fail before encoding, with one shared message and no output
    // file.
    for (const std::vector<std::string>& option :
         {std::vector<std::string>{"--legacy"}, {"--production-candidate"}, {"--experimental-span24", "log"}}) {
        SCOPED_TRACE(option[0]);
        const auto r = encode(dir.file("in.wav"), dir.file("out.dts"), option);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "TQ-DTS: --legacy, --production-candidate and --experimental-span24 are stereo-only\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(tq::testing::file_exists(dir.file("out.dts")));
    }
}

// A data chunk that claims more than the file holds: the run fails after
// frames were written, and an output that stood there stays as it was.
TEST(MultichannelErrors, TruncatedDataLeavesTheOldOutput) {
    const auto& layout = multichannel_layout("5.0");
    TempDir dir;
    Bytes wav = multichannel_wav(layout, 48000, 16, 0x37, noise_channels(5, 3000, 2));
    // Dropping the last 10 bytes leaves the data chunk claiming more than the file holds.
    wav.resize(wav.size() - 10);
    write_file_bytes(dir.file("in.wav"), wav);
    // A pre-existing output that must survive the failed run unchanged.
    write_file_bytes(dir.file("out.dts"), {'o', 'l', 'd'});
    const auto r = encode(dir.file("in.wav"), dir.file("out.dts"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "TQ-DTS: unexpected end of PCM input\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file_bytes(dir.file("out.dts")), (Bytes{'o', 'l', 'd'}));
    // The directory must hold only the input and the old output, with no other file left behind by
    // the failed run.
    EXPECT_EQ(tq::testing::directory_names(dir.path()), (std::set<std::string>{"in.wav", "out.dts"}));
}

TEST(MultichannelErrors, FailedOutputWriteIsAFailure) {
    const auto& layout = multichannel_layout("5.1");
    TempDir dir;
    write_file_bytes(dir.file("in.wav"), multichannel_wav(layout, 48000, 16, 0x3F, noise_channels(6, 3000, 4)));
    // On Linux writes to /dev/full fail with ENOSPC, so the system error text appears in the
    // message.
    const auto r = encode(dir.file("in.wav"), "/dev/full");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "TQ-DTS: failed writing DTS output: No space left on device\n");
}

// ---- Determinism --------------------------------------------------------------------

TEST(MultichannelDeterminism, SameBytesWhateverKernelSearchOrMathsLibrary) {
    const auto& layout = multichannel_layout("5.1");
    TempDir dir;
    write_file_bytes(dir.file("in.wav"), multichannel_wav(layout, 44100, 24, 0x3F, noise_channels(6, 4000, 17)));
    // Each entry sets one environment variable: a forced QMF kernel, the allocator scan, or a
    // glibc tunable that hides AVX2 and FMA from the maths library.
    const std::vector<std::vector<std::pair<std::string, std::string>>> environments = {
        {{"TQ_DTS_QMF_SIMD", "scalar"}},
        {{"TQ_DTS_QMF_SIMD", "sse2"}},
        {{"TQ_DTS_QMF_SIMD", "avx2"}},
        {{"TQ_DTS_ALLOCATOR_SCAN", "1"}},
        {{"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"}},
    };
    const auto run = [&](const std::vector<std::pair<std::string, std::string>>& env, const std::string& out) {
        tq::testing::ProcessOptions options;
        options.env = env;
        // Both encoder variables are cleared from the inherited environment except those a run
        // sets, so the reference run uses neither.
        options.unset_env = {"TQ_DTS_QMF_SIMD", "TQ_DTS_ALLOCATOR_SCAN"};
        for (const auto& [name, value] : env) std::erase(options.unset_env, name);
        return tq::testing::run_process({TQ_DTS_EXE, dir.file("in.wav"), out, "-b", "1152", "-q"}, options);
    };
    ASSERT_EQ(run({}, dir.file("reference.dts")).exit_code, 0);
    const Bytes reference = read_file_bytes(dir.file("reference.dts"));
    // 4000 samples fill four frames (4096), and 96 samples of padding is under the delay, so a
    // fifth frame follows.
    const auto sizes = expected_frame_sizes(44100, 1152000, 5);  // 4000 samples and the decoder's delay
    // The reference must be exactly the five frames' bytes, nothing more.
    ASSERT_EQ(reference.size(), std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}));
    for (const auto& env : environments) {
        SCOPED_TRACE(env[0].first + "=" + env[0].second);
        ASSERT_EQ(run(env, dir.file("other.dts")).exit_code, 0);
        EXPECT_EQ(read_file_bytes(dir.file("other.dts")), reference);
    }
}

}  // namespace
