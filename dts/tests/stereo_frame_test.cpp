// The stereo frame encoders and the pieces around them: the rate-optimised
// ADPCM frame, the frame policy, the report helpers and the in-memory driver.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "dts/bitrate_format.h"
#include "dts/stereo/adpcm_rate_allocator.h"
#include "dts/stereo/rate_optimized_adpcm_frame.h"
#include "dts/stereo/stereo_frame_policy.h"
#include "dts/qmf/qmf_analysis_bank.h"
#include "dts/span24/span24_quality_frame.h"
#include "dts/stereo/experimental_span24_config.h"
#include "dts/stereo/stereo_drivers.h"
#include "dts/stereo/stereo_report.h"
#include "dts/tests/stereo_fixtures.h"
#include "testing/dts_core_reader.h"
#include "testing/expect_throw.h"

namespace {

using namespace tq::dts;
using tq::testing::expect_throw_message;

// Subband blocks of consecutive frames of a stereo input.
std::vector<std::vector<double>> analysed_frames(const tq::dts::testing::StereoInput& in, std::size_t frames) {
    // One bank per channel is kept across the whole loop, so whatever a bank carries from one call
    // to the next follows its own channel's frames in order.
    QmfAnalysisBank left, right;
    std::vector<std::vector<double>> out;
    for (std::size_t f = 0; f < frames; ++f) {
        // Each block holds the left channel's 1024 subband values in its first half and the right
        // channel's in its second; frame f reads its input from sample 1024 * f, e.g. frame 3 from
        // sample 3072.
        std::vector<double> block(2048);
        left.analyze_channel_frame(in.channels[0].data() + 1024 * f, std::span<double, 1024>(block.data(), 1024));
        right.analyze_channel_frame(in.channels[1].data() + 1024 * f,
                                    std::span<double, 1024>(block.data() + 1024, 1024));
        out.push_back(block);
    }
    return out;
}

// Codes one frame as a 48 kHz, 1024 kbit/s stereo stream (AMODE 2 unless told otherwise) with the
// default settings; `target` is the frame size in bytes, and `state` is read and updated, so
// consecutive calls must share it in frame order.
RateOptimizedAdpcmFrame encode_frame(const std::vector<double>& subbands, LegacyFrameState& state,
                                     std::uint16_t target, std::uint8_t amode = 2) {
    const StereoFrameSettings settings;
    return encode_rate_optimized_adpcm_frame(subbands, amode, state, 48000, 1024000, target, settings.tuning,
                                             settings.predictor_search, settings.adpcm_rate);
}

// Four consecutive frames through one state: the first has no history to predict from, and every
// later one must find the history left by its predecessor.
TEST(RateOptimizedFrame, FramesCarryHistoryAndKeepTheReserveFree) {
    const auto in = tq::dts::testing::two_tone_input(48000, 4096);
    const auto frames = analysed_frames(in, 4);
    LegacyFrameState state;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        // Read before the call, so it shows what the previous frame left behind: false only for
        // frame 0, whose state is freshly built.
        const bool had_history = state.adpcm_history.valid;
        const RateOptimizedAdpcmFrame encoded = encode_frame(frames[k], state, 2730);
        const DtsCoreFrame& frame = encoded.core;
        // HFLAG is 0 only on the first frame, matching the history flag read before the call.
        EXPECT_EQ(frame.HFLAG, k == 0 ? 0 : 1);
        EXPECT_EQ(had_history, k != 0);
        EXPECT_FALSE(state.first_frame);
        EXPECT_TRUE(state.adpcm_history.valid);
        EXPECT_TRUE(state.psycho_history.valid);
        // The encoder fills the frame to exactly the requested size, whatever the payload needs.
        ASSERT_EQ(frame.frame_bytes.size(), 2730u);
        // 104 header bits + payload + the 64 reserved bits fit the frame.
        EXPECT_EQ(frame.bit_count, 104 + encoded.adpcm_rate.final_payload_bits);
        // With 2730 bytes, the frame has 21840 bits; header and payload must leave the last 64 of
        // them free.
        EXPECT_LE(frame.bit_count + 64, 8u * 2730);
        // The reported payload size must agree with a fresh measure of the payload itself, not
        // just with the allocator's own count.
        EXPECT_EQ(encoded.adpcm_rate.final_payload_bits, measure_payload_bits(frame.payload));
        // The allocator's budget is 21840 - 104 - 64 = 21672 bits; the bits it spends may not
        // exceed that.
        EXPECT_LE(encoded.allocation.used_bits, 8u * 2730 - 104 - 64);
        // An independent reader parses the written bytes, so the header fields are checked as a
        // decoder would see them.
        const auto fields = tq::testing::read_dts_core_frame(frame.frame_bytes);
        EXPECT_EQ(fields.header.hflag, k == 0 ? 0u : 1u);
        EXPECT_EQ(fields.header.filts, 1u);
        EXPECT_EQ(fields.header.frame_bytes(), 2730u);
        // Everything after the payload, including the 64 reserved bits, must read back as zero.
        EXPECT_TRUE(fields.zero_after_payload);
    }
}

TEST(RateOptimizedFrame, RefusesWrongChannelsAndTooSmallFrames) {
    const auto in = tq::dts::testing::two_tone_input(48000, 1024);
    const auto frames = analysed_frames(in, 1);
    LegacyFrameState state;
    // Only the first half of the block, the left channel's 1024 values, so the input has one
    // channel where AMODE 2 needs two.
    const std::vector<double> mono(frames[0].begin(), frames[0].begin() + 1024);
    expect_throw_message<std::invalid_argument>([&] { encode_frame(mono, state, 2048); },
                                                "AMODE primary-channel count mismatch");
    // The full two-channel block with AMODE 0 fails the same check from the other side.
    expect_throw_message<std::invalid_argument>([&] { encode_frame(frames[0], state, 2048, 0); },
                                                "AMODE primary-channel count mismatch");
    // Below the frame header's own minimum of 96 bytes.
    expect_throw_message<std::invalid_argument>([&] { encode_frame(frames[0], state, 95); },
                                                "frame size 96..16384");
    // 96 bytes are 768 bits: with 664 reserved bits nothing is left after
    // the 104-bit header.
    StereoFrameSettings big_reserve;
    // 664 = 768 - 104, so this reserve alone takes every bit the 96-byte frame has beyond its
    // header.
    big_reserve.tuning.alloc.reserve_bits = 664;
    expect_throw_message<std::invalid_argument>(
        [&] {
            encode_rate_optimized_adpcm_frame(frames[0], 2, state, 48000, 768000, 96, big_reserve.tuning,
                                              big_reserve.predictor_search, big_reserve.adpcm_rate);
        },
        "frame too small for rate-optimized ADPCM DTS Core header");
    // A valid frame size whose payload budget cannot hold the side information.
    expect_throw_message<std::runtime_error>([&] { encode_frame(frames[0], state, 96); },
                                             "target payload budget is smaller than DTS side information");
    EXPECT_TRUE(state.first_frame);  // nothing was written
}

// Span24 is chosen only when the production-candidate flag is set, the stream has AMODE 2, and the
// rate pair is one of the qualifying ones; a zero frame size never qualifies.
TEST(StereoFramePolicy, Span24OnlyForQualifyingProductionCandidateStreams) {
    StereoFrameSettings on;
    on.production_candidate = true;
    const StereoFrameSettings off;
    EXPECT_TRUE(stereo_frame_takes_span24(on, 2, 48000, 1024000, 2730));
    EXPECT_TRUE(stereo_frame_takes_span24(on, 2, 44100, 1411200, 4096));
    EXPECT_TRUE(stereo_frame_takes_span24(on, 2, 44100, 768000, 2229));
    EXPECT_FALSE(stereo_frame_takes_span24(off, 2, 48000, 1024000, 2730));
    // 48 kHz qualifies at 1024 kbit/s but not at 1536 kbit/s, so the choice depends on the pair,
    // not the sample rate alone.
    EXPECT_FALSE(stereo_frame_takes_span24(on, 2, 48000, 1536000, 4096));
    EXPECT_FALSE(stereo_frame_takes_span24(on, 3, 48000, 768000, 2048));
    EXPECT_FALSE(stereo_frame_takes_span24(on, 2, 32000, 768000, 3072));
    // The same pair as a qualifying one but with a target of 0 bytes is turned down.
    EXPECT_FALSE(stereo_frame_takes_span24(on, 2, 48000, 768000, 0));

    // Both values must match: 44.1 kHz at 1024 kbit/s and 48 kHz at 1152 kbit/s each fail.
    EXPECT_TRUE(is_48k_1024kbps(48000, 1024000));
    EXPECT_FALSE(is_48k_1024kbps(44100, 1024000));
    EXPECT_FALSE(is_48k_1024kbps(48000, 1152000));

    // The default branch codes the rate-optimised frame, path 0.
    const auto in = tq::dts::testing::two_tone_input(48000, 1024);
    const auto frames = analysed_frames(in, 1);
    StereoFrameState state;
    // With the flag off, the frame goes to the rate-optimised encoder and only the legacy half of
    // the state moves on.
    const StereoFrameResult r = encode_stereo_frame(frames[0], 2, state, 48000, 768000, 2048, off);
    EXPECT_EQ(r.path, 0u);
    EXPECT_EQ(r.frame_bytes.size(), 2048u);
    EXPECT_EQ(r.span24_predictions, 0u);
    EXPECT_EQ(r.span24_reinvested_bits, 0u);
    EXPECT_FALSE(state.legacy.first_frame);
}

// A qualifying production-candidate frame is the span24 quality frame with the
// production search settings, coded with the span24 half of the state; the
// rate-optimised half is left as it was.
TEST(StereoFramePolicy, ProductionCandidateFramesAreSpan24Frames) {
    StereoFrameSettings on;
    on.production_candidate = true;
    // Each of the three fields set here differs from what the production config yields below, so a
    // config that copied the stream's settings would fail the checks.
    on.span24_quality.jump = false;  // the policy sets its own copy whatever the stream's settings hold
    on.span24_quality.priority_family = 2;
    on.span24_quality.max_abits_24 = 12;
    const auto in = tq::dts::testing::two_tone_input(48000, 2048);
    const auto frames = analysed_frames(in, 2);
    // The two qualifying pairs; each gets its own fresh states, so history from one stream never
    // reaches the other.
    for (const auto& [rate, bit_rate, target] : {std::tuple{48000u, 1024000u, 2730}, {44100u, 1411200u, 4096}}) {
        SCOPED_TRACE(bit_rate);
        // The production search settings differ between the two rates only in `single_scale`,
        // which is on at 44.1 kHz alone.
        const Span24QualityConfig config = production_span24_config(on.span24_quality, rate, bit_rate);
        EXPECT_EQ(config.start_abits_24, 9);
        EXPECT_EQ(config.start_abits_8, 9);
        EXPECT_EQ(config.max_abits_24, 26);
        EXPECT_EQ(config.max_abits_8, 26);
        EXPECT_TRUE(config.jump);
        EXPECT_EQ(config.single_scale, rate == 44100);
        EXPECT_EQ(config.priority_family, 0);
        EXPECT_EQ(config.reserved_bits, 192u);

        StereoFrameState state;
        // A separate state fed the same frames in the same order, so the second frame's comparison
        // also checks that history is carried identically.
        Span24FrameState reference_state;
        for (const auto& subbands : frames) {
            const StereoFrameResult r = encode_stereo_frame(subbands, 2, state, rate, bit_rate,
                                                            static_cast<std::uint16_t>(target), on);
            const Span24QualityFrame expected = encode_span24_quality_frame(
                subbands, 2, reference_state, rate, bit_rate, static_cast<std::uint16_t>(target), config);
            EXPECT_EQ(r.path, 1u);
            EXPECT_EQ(r.span24_predictions, 0u);
            EXPECT_EQ(r.span24_reinvested_bits, 0u);
            EXPECT_TRUE(r.frame_bytes == expected.frame_bytes);
        }
        EXPECT_TRUE(state.span24.psycho_history.valid);
        // After two span24 frames, the legacy half of the state is still as built: first frame
        // pending, no history.
        EXPECT_TRUE(state.legacy.first_frame);
        EXPECT_FALSE(state.legacy.adpcm_history.valid);
        EXPECT_FALSE(state.legacy.psycho_history.valid);
    }
}

// The forced modes' search settings; a mode given after "absolute-tmode" keeps
// its two-scale spans, since the option scan never clears that flag.
TEST(ExperimentalSpan24Config, ModesAndTheStickyTmodeFlag) {
    // Prepends a program name and the two file names so the option parser sees a full command
    // line; `words` is taken by value, so the insert never touches the caller's list.
    const auto config_of = [](std::vector<const char*> words, std::uint32_t rate, std::int32_t bit_rate) {
        words.insert(words.begin(), {"tq-dts", "in.wav", "out.dts"});
        return experimental_span24_config(parse_options(static_cast<int>(words.size()), words.data()), rate,
                                          bit_rate);
    };
    const Span24QualityConfig tmode = config_of({"--experimental-span24", "absolute-tmode"}, 44100, 768000);
    EXPECT_FALSE(tmode.single_scale);
    EXPECT_FALSE(tmode.jump);
    EXPECT_EQ(tmode.start_abits_24, 9);
    EXPECT_EQ(tmode.start_abits_8, 9);
    EXPECT_EQ(tmode.max_abits_24, 26);
    EXPECT_EQ(tmode.max_abits_8, 26);
    EXPECT_EQ(tmode.reserved_bits, 192u);
    const Span24QualityConfig log = config_of({"--experimental-span24", "log"}, 44100, 768000);
    EXPECT_TRUE(log.single_scale);
    EXPECT_EQ(log.priority_family, 1);
    // The later "log" still sets its priority family of 1, but `single_scale` stays off from the
    // earlier "absolute-tmode".
    const Span24QualityConfig sticky =
        config_of({"--experimental-span24", "absolute-tmode", "--experimental-span24", "log"}, 44100, 768000);
    EXPECT_FALSE(sticky.single_scale);
    EXPECT_EQ(sticky.priority_family, 1);
    // The candidate modes decide by the stream alone.
    EXPECT_TRUE(config_of({"--experimental-span24", "absolute-tmode", "--experimental-span24", "candidate-jump"},
                          44100, 1024000)
                    .single_scale);
    // The same candidate mode turns `single_scale` on at 44.1 kHz / 1024 kbit/s and off at 48 kHz,
    // as the production config does.
    const Span24QualityConfig candidate = config_of({"--experimental-span24", "candidate-jump"}, 48000, 1024000);
    EXPECT_FALSE(candidate.single_scale);
    EXPECT_TRUE(candidate.jump);
}

TEST(StereoReportText, BitrateAndPathLabels) {
    EXPECT_EQ(format_bitrate_kbps(1411200), "1411.2");
    EXPECT_EQ(format_bitrate_kbps(1024000), "1024");
    EXPECT_EQ(format_bitrate_kbps(768000), "768");
    // Neither value is rounded up: 1152999 gives 1152, not 1153, and 999 gives 0.
    EXPECT_EQ(format_bitrate_kbps(1152999), "1152");
    EXPECT_EQ(format_bitrate_kbps(999), "0");

    StereoRunStats stats;
    // With no frames written, no single path accounts for all of them, so the label is "mixed".
    EXPECT_EQ(stereo_path_label(stats, nullptr), "mixed");
    stats.frames_written = 3;
    stats.span24_frames = 3;
    // Every written frame went through span24 and no mode name is given, so the label is the
    // production-candidate one.
    EXPECT_EQ(stereo_path_label(stats, nullptr), "PRODUCTION-CANDIDATE 24+8 rate-aware");
    const std::string mode = "log";
    EXPECT_EQ(stereo_path_label(stats, &mode), "EXPERIMENTAL 24+8 rate-aware (log)");
    stats.span24_frames = 2;
    stats.rate_optimized_frames = 1;
    // Two span24 frames and one rate-optimised frame are a mix, even though their total equals the
    // frames written.
    EXPECT_EQ(stereo_path_label(stats, nullptr), "mixed");
    stats.span24_frames = 0;
    stats.rate_optimized_frames = 3;
    EXPECT_EQ(stereo_path_label(stats, nullptr), "legacy ADPCM rate");

    // The Span24 line follows the Realized line, outside the experimental mode only.
    StereoRunStats span24;
    span24.frames_written = 2;
    span24.bytes_written = 8192;
    // Two 4096-byte frames are 65536 bits over 2048 samples at 44.1 kHz: 65536 × 44100 / 2048 =
    // 1411200 bit/s, the realized rate expected below.
    span24.smallest_frame = span24.largest_frame = 4096;
    span24.span24_frames = 2;
    std::ostringstream out;
    print_stereo_report(out, "44100 Hz, stereo, 2048 samples (FLAC)", 1411200, 44100, 0, span24, nullptr);
    EXPECT_EQ(out.str(),
              "TQ-DTS 1.0.1.0 - Quillmoor DTS Core Audio Encoder\n"
              "Input: 44100 Hz, stereo, 2048 samples (FLAC)\n"
              "Output: 1411200 bit/s nominal, 4096 bytes/frame, 2 DTS frames\n"
              "Path: PRODUCTION-CANDIDATE 24+8 rate-aware\n"
              "Realized average bitrate: 1411200.00 bit/s\n"
              "Span24 frames: 2, predictions: 0, reinvested bits: 0\n");
    std::ostringstream experimental;
    print_stereo_report(experimental, "x", 1411200, 44100, 0, span24, &mode);
    // With a mode name, the report leaves out the Span24 counts line but still names the mode in
    // its path line.
    EXPECT_EQ(experimental.str().find("Span24 frames"), std::string::npos);
    EXPECT_NE(experimental.str().find("Path: EXPERIMENTAL 24+8 rate-aware (log)\n"), std::string::npos);
}

// Captures standard output for the length of a scope.
class CoutCapture {
public:
    // Points `std::cout` at the string buffer and keeps the previous buffer so the destructor can
    // put it back.
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // Restores the old buffer in the destructor body, which runs before `buffer_` is destroyed, so
    // `std::cout` never points at a dead buffer.
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    // Declared before `old_` on purpose: members are built in declaration order, and `old_`'s
    // initialiser already uses this stream's buffer.
    std::ostringstream buffer_;
    std::streambuf* old_;
};

TEST(StereoMemoryDriver, SameFramesAsTheStreamDriverAndItsOwnInputLine) {
    const auto in = tq::dts::testing::two_tone_input(44100, 3000);
    EncoderOptions options;
    // At 44.1 kHz, 1024000 bit/s is about 2972.15 bytes per 1024-sample frame; the frames hold
    // 2972.
    options.bitrate = 1024000;
    std::ostringstream memory_out;
    std::string report;
    {
        CoutCapture capture;
        encode_stereo_memory(memory_out, in.channels, 44100, options, "FLAC");
        // The report is copied while the capture is still alive; the closing brace then gives
        // `std::cout` back.
        report = capture.text();
    }
    // 3000 samples need ceil((3000 + 480) / 1024) = 4 frames, and 4096 - 3000 = 1096 padded
    // samples; the realized rate is 4 × 2972 × 8 bits over those 4096 samples, 95104 × 44100 /
    // 4096 = 1023946.88.
    EXPECT_EQ(report,
              "TQ-DTS 1.0.1.0 - Quillmoor DTS Core Audio Encoder\n"
              "Input: 44100 Hz, stereo, 3000 samples (FLAC)\n"
              "Output: 1024000 bit/s nominal, 2972 bytes/frame, 4 DTS frames\n"
              "Path: legacy ADPCM rate\n"
              "Realized average bitrate: 1023946.88 bit/s\n"
              "Final frame zero-padded by 1096 samples/channel\n");  // 72, under the decoder's delay, and a frame

    // The same samples through the stream driver (24-bit WAVE data).
    const auto wav = in.wav();
    std::istringstream wav_in(std::string(wav.begin(), wav.end()));
    // The probe reads the WAVE header from the same string stream that the encoder then reads on
    // from.
    const PcmInputInfo info = probe_input(wav_in, raw_pcm_settings(options));
    std::ostringstream stream_out;
    {
        CoutCapture capture;
        encode_stereo_stream(wav_in, stream_out, info, options);
    }
    // Both drivers must write byte-identical streams.
    EXPECT_EQ(memory_out.str(), stream_out.str());

    // The policy options take the same road in memory: the report names the path.
    for (const bool experimental : {false, true}) {
        EncoderOptions policy = options;
        policy.production_candidate = !experimental;
        policy.span24_experimental = experimental;
        policy.span24_mode = "mask";
        policy.span24_family = 2;
        std::ostringstream memory_span24, stream_span24;
        {
            CoutCapture capture;
            encode_stereo_memory(memory_span24, in.channels, 44100, policy, "FLAC");
            report = capture.text();
        }
        EXPECT_EQ(report, "TQ-DTS 1.0.1.0 - Quillmoor DTS Core Audio Encoder\n"
                          "Input: 44100 Hz, stereo, 3000 samples (FLAC)\n"
                          "Output: 1024000 bit/s nominal, 2972 bytes/frame, 4 DTS frames\n" +
                              std::string(experimental ? "Path: EXPERIMENTAL 24+8 rate-aware (mask)\n"
                                                       : "Path: PRODUCTION-CANDIDATE 24+8 rate-aware\n") +
                              "Realized average bitrate: 1023946.88 bit/s\n" +
                              (experimental ? "" : "Span24 frames: 4, predictions: 0, reinvested bits: 0\n") +
                              "Final frame zero-padded by 1096 samples/channel\n");
        // The earlier read ran to the end, leaving the stream's end-of-file and fail flags set;
        // clearing them first lets the seek and the new probe start again at byte 0.
        wav_in.clear();
        wav_in.seekg(0);
        const PcmInputInfo again = probe_input(wav_in, raw_pcm_settings(policy));
        {
            CoutCapture capture;
            encode_stereo_stream(wav_in, stream_span24, again, policy);
        }
        EXPECT_EQ(memory_span24.str(), stream_span24.str());
        // Both span24 paths must give different bytes from the legacy stream, so the option really
        // changed the path taken.
        EXPECT_NE(memory_span24.str(), memory_out.str());
    }

    std::ostringstream unused;
    // Three channels are refused, even though each has the same length.
    const std::vector<std::vector<double>> three(3, std::vector<double>(10));
    expect_throw_message<std::runtime_error>([&] { encode_stereo_memory(unused, three, 48000, options, "FLAC"); },
                                             "stereo memory input requires 2 channels");
    const std::vector<std::vector<double>> uneven{std::vector<double>(10), std::vector<double>(11)};
    expect_throw_message<std::runtime_error>([&] { encode_stereo_memory(unused, uneven, 48000, options, "FLAC"); },
                                             "stereo channel length mismatch");
    // Neither refusal wrote anything to the output.
    EXPECT_TRUE(unused.str().empty());
}

}  // namespace
