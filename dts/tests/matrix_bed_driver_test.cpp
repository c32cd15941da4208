// The two matrix surround drivers run in this process: the frames the
// streamed bed writes for an input's length and rear delay, where its
// encoding pass stops reading, its failures, and the in-memory twin that
// must give the same stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/progress_line.h"
#include "dts/matrix/matrix_bed_drivers.h"
#include "dts/input/pcm_reader.h"
#include "dts/tests/matrix_bed_fixtures.h"
#include "testing/dts_core_reader.h"
#include "testing/expect_throw.h"

namespace {

using tq::dts::EncoderOptions;
using tq::dts::testing::ProbedInput;
using tq::dts::testing::stereo_wav;

// Standard output muted for the life of the guard, as main mutes it under
// --quiet (the multichannel path prints its report regardless).
struct MutedStdout {
    MutedStdout() { std::cout.setstate(std::ios::failbit); }
    ~MutedStdout() { std::cout.clear(); }
};

EncoderOptions matrix_options(double rear_delay_ms = 20.0, bool bass = false) {
    EncoderOptions options;
    options.matrix_decode = true;
    options.rear_delay_ms = rear_delay_ms;
    options.bass_management = bass;
    options.quiet = true;  // the drivers print on standard output otherwise
    return options;
}

std::string encode_stream(const std::vector<std::uint8_t>& wave, const EncoderOptions& options) {
    ProbedInput input(wave, options);
    std::ostringstream out(std::ios::binary);
    tq::ProgressLine progress(true);
    tq::dts::encode_matrix_bed_stream(input.stream, out, input.info, options, "WAVE", progress);
    return out.str();
}

std::string encode_memory(const std::vector<std::uint8_t>& wave, const EncoderOptions& options) {
    ProbedInput input(wave, options);
    std::ostringstream out(std::ios::binary);
    MutedStdout muted;
    tq::dts::encode_matrix_bed_memory(out, tq::dts::read_whole_pcm(input.stream, input.info), input.info.sample_rate,
                                      options, "WAVE");
    return out.str();
}

std::vector<std::uint32_t> frame_sizes(const std::string& stream) {
    const std::vector<std::uint8_t> bytes(stream.begin(), stream.end());
    std::vector<std::uint32_t> sizes;
    for (const auto frame : tq::testing::split_dts_core_stream(bytes)) {
        const auto header = tq::testing::read_dts_core_header(frame);
        EXPECT_EQ(header.amode, 9u);
        EXPECT_EQ(header.lff, 2u);
        sizes.push_back(header.frame_bytes());
    }
    return sizes;
}

// The rear-delay tail is encoded after the input, and the stream runs on
// until a decoder (480 samples of delay) has given out its last sample:
// ceil((N + D + 480) / 1024) frames, D = 960 at 48 kHz and 882 at 44.1 kHz
// for 20 ms, 0 without a delay. An empty input still flushes a delay line of
// zeros; with neither input nor delay there is no frame.
TEST(MatrixBedStream, FrameCountFollowsInputLengthAndRearDelay) {
    const struct {
        std::size_t frames;
        std::uint32_t rate;
        double delay_ms;
        std::size_t expected_frames;
    } cases[] = {
        {5000, 48000, 20.0, 7}, {5000, 48000, 0.0, 6},  {5000, 44100, 20.0, 7},
        {3136, 48000, 20.0, 5}, {3135, 48000, 20.0, 5}, {3072, 48000, 0.0, 4},
        {2656, 48000, 20.0, 4}, {2657, 48000, 20.0, 5}, {3616, 48000, 0.0, 4},
        {3617, 48000, 0.0, 5},  {0, 48000, 20.0, 2},    {0, 48000, 0.0, 0},
        {1, 44100, 40.0, 3},
    };
    for (const auto& c : cases) {
        const auto tone = tq::testing::sine(500.0, c.rate, c.frames, 0.3);
        const std::string stream = encode_stream(stereo_wav(tone, tone, c.rate), matrix_options(c.delay_ms));
        const auto sizes = frame_sizes(stream);
        EXPECT_EQ(sizes.size(), c.expected_frames) << c.frames << " frames at " << c.rate << ", " << c.delay_ms;
        for (auto size : sizes) EXPECT_EQ(size, c.rate == 48000 ? 2048u : 2229u);
    }
}

// Whatever follows the data chunk is never encoded: an odd-sized chunk
// after the audio neither turns into samples nor trips the partial-frame
// error, and the stream equals that of the same audio without it.
TEST(MatrixBedStream, StopsAtTheEndOfTheDataChunk) {
    const auto tone = tq::testing::sine(500.0, 48000, 4100, 0.3);
    std::vector<double> left(tone);
    std::vector<double> right(tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) right[i] = -0.5 * tone[i];
    const auto plain = stereo_wav(left, right);
    const auto trailer = tq::testing::riff_chunk("LIST", std::vector<std::uint8_t>(4097, 0x7F));
    const auto followed = stereo_wav(left, right, 48000, trailer);
    ASSERT_EQ(followed.size(), plain.size() + trailer.size());
    for (bool bass : {false, true}) {
        const auto options = matrix_options(20.0, bass);
        const std::string expected = encode_stream(plain, options);
        EXPECT_EQ(frame_sizes(expected).size(), 6u);
        EXPECT_EQ(encode_stream(followed, options), expected);
    }
}

// A partial sample frame at the end of the data: the analysis passes ignore
// it, the encoding pass refuses it on its last read, after the frames it
// had already written.
TEST(MatrixBedStream, PartialSampleFrameFailsTheLastRead) {
    const auto wave =
        tq::dts::testing::with_partial_sample_frame(tq::dts::testing::steering_programme_wav(3000, 0.4), 2);
    const auto options = matrix_options();
    ProbedInput input(wave, options);
    std::ostringstream out(std::ios::binary);
    tq::ProgressLine progress(true);
    tq::testing::expect_throw_message<std::runtime_error>(
        [&] { tq::dts::encode_matrix_bed_stream(input.stream, out, input.info, options, "WAVE", progress); },
        "PCM input ends on a partial sample frame");
    EXPECT_EQ(out.str().size(), 2u * 2048u);  // the frames of the first two blocks
}

TEST(MatrixBedStream, RefusesAnythingButStereoBeforeReading) {
    tq::testing::WavShape shape;
    shape.channels = 6;
    shape.extensible = true;
    shape.channel_mask = 0x60F;
    const auto options = matrix_options();
    ProbedInput input(tq::testing::make_wav(shape, std::vector<std::int32_t>(6 * 100, 0)), options);
    std::ostringstream out;
    tq::ProgressLine progress(true);
    tq::testing::expect_throw_message<std::runtime_error>(
        [&] { tq::dts::encode_matrix_bed_stream(input.stream, out, input.info, options, "WAVE", progress); },
        "--matrix-decode requires 2-channel stereo input");
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(input.stream.tellg(), static_cast<std::streamoff>(input.info.data_offset));
}

// While the decoded bed stays within full scale neither driver scales it,
// and the two roads give the same stream: with and without a rear delay,
// with and without bass management, at both rates.
TEST(MatrixBedMemory, SameStreamAsTheStreamedBedWithinFullScale) {
    for (std::uint32_t rate : {48000u, 44100u}) {
        const auto wave = tq::dts::testing::steering_programme_wav(5000, 0.45, rate);
        for (const auto& options :
             {matrix_options(20.0, false), matrix_options(0.0, true), matrix_options(33.3, true)}) {
            const std::string streamed = encode_stream(wave, options);
            EXPECT_FALSE(streamed.empty());
            EXPECT_EQ(encode_memory(wave, options), streamed) << rate << " " << options.rear_delay_ms;
        }
    }
    // An empty input: the in-memory decoder gets an empty block, and both
    // roads write the flushed delay line (960 samples) and a frame for the
    // decoder's delay.
    const auto empty = stereo_wav({}, {});
    const auto options = matrix_options(20.0, true);
    const std::string streamed = encode_stream(empty, options);
    EXPECT_EQ(streamed.size(), 2u * 2048u);
    EXPECT_EQ(encode_memory(empty, options), streamed);
}

TEST(MatrixBedMemory, Errors) {
    const auto options = matrix_options();
    std::ostringstream out;
    const std::vector<double> one(100, 0.25);
    const std::vector<double> shorter(99, 0.25);
    const auto call = [&](std::vector<std::vector<double>> channels, std::uint64_t budget) {
        return [&out, &options, channels, budget] {
            tq::dts::encode_matrix_bed_memory(out, channels, 48000, options, "FLAC", budget);
        };
    };
    const std::uint64_t plenty = std::uint64_t{1} << 30;
    tq::testing::expect_throw_message<std::runtime_error>(call({one}, plenty),
                                                          "--matrix-decode requires 2-channel stereo input");
    tq::testing::expect_throw_message<std::runtime_error>(call({one, one, one}, plenty),
                                                          "--matrix-decode requires 2-channel stereo input");
    tq::testing::expect_throw_message<std::runtime_error>(call({one, shorter}, plenty),
                                                          "stereo channel length mismatch");
    // 100 samples and a 960-sample tail need about 60 bytes per sample frame.
    tq::testing::expect_throw_message<std::runtime_error>(call({one, one}, 60000),
                                                          "matrix bed does not fit in memory (60000 bytes available)");
    EXPECT_EQ(out.str(), "");
    {
        MutedStdout muted;
        call({one, one}, 70000)();
    }
    EXPECT_EQ(out.str().size(), 2u * 2048u);
}

}  // namespace
