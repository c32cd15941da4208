// The number of AC-3 frames for a signal's length, on both roads: the
// whole-file encoder and the streaming drivers (their silent shortcut and
// their last, zero-padded frames), around the multiples of 1536; and the
// last input sample out of FFmpeg's decoder, whatever the final padding.
#include "ac3/encoder/frame_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/input/pcm_audio.h"
#include "ac3/streaming/streaming_drivers.h"
#include "ac3/verify/ac3_header.h"
#include "ac3/wholefile/encode_pcm_file.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::ac3 {
namespace {

// Frames of an AC-3 file, walked from sync word to sync word by each
// header's frame size; -1 when the walk does not end exactly at the file's end.
long long walk_frames(const std::vector<std::uint8_t>& bytes) {
    long long count = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Ac3HeaderInfo header = parse_ac3_header(bytes.data() + at, bytes.size() - at);
        if (!header.valid || header.frame_bytes == 0) return -1;
        at += header.frame_bytes;
        ++count;
    }
    return at == bytes.size() ? count : -1;
}

// ceil((n + 256) / 1536): padding of 256 or more keeps the count, less adds a frame.
TEST(Ac3FrameCount, EnoughFramesForTheDecoderDelayAndAtLeastOne) {
    const std::uint64_t cases[][2] = {{0, 1},    {1, 1},    {1279, 1}, {1280, 1}, {1281, 2}, {1535, 2},
                                      {1536, 2}, {1537, 2}, {2816, 2}, {2817, 3}, {3071, 3}, {3072, 3},
                                      {3073, 3}, {4608, 4}, {4609, 4}};
    for (const auto& c : cases) EXPECT_EQ(ac3_frame_count(c[0]), c[1]) << c[0] << " frames";
}

// Silent and sounding stereo at 48 kHz (no rate conversion, so the 48 kHz
// length is the input's): each road writes exactly the counted frames.
TEST(Ac3FrameCount, BothRoadsWriteTheCountedFrames) {
    tq::testing::TempDir dir;
    struct Case {
        std::uint64_t frames;
        bool silent;
        std::uint64_t expected;
    };
    const Case cases[] = {{0, true, 1},     {1280, true, 1},   {1536, true, 2},   {3071, true, 3},
                          {3072, true, 3},  {3073, true, 3},   {1280, false, 1},  {1536, false, 2},
                          {3071, false, 3}, {3072, false, 3},  {3073, false, 3}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.frames) + (c.silent ? "-silent" : "-tone");
        SCOPED_TRACE(name);
        std::vector<std::int32_t> samples(2 * c.frames, 0);
        // A sound that ends one sample before the signal does: the last frame holds signal.
        if (!c.silent) {
            for (std::size_t i = 0; i + 1 < c.frames; ++i) {
                samples[2 * i] = static_cast<std::int32_t>((i * 37) % 2000) - 1000;
                samples[2 * i + 1] = static_cast<std::int32_t>((i * 53) % 1600) - 800;
            }
        }
        const std::string wav = dir.file(name + ".wav");
        tq::testing::write_file_bytes(wav, tq::testing::make_wav(tq::testing::WavShape{}, samples));

        const std::string streamed = dir.file(name + ".s.ac3");
        const StreamingEncodeResult result =
            encode_multichannel_stream(wav, streamed, Ac3EncoderOptions{}, PreprocessOptions{}, {});
        const std::string whole = dir.file(name + ".w.ac3");
        PcmAudio audio;  // the same samples as the WAVE reader gives them (an empty file included)
        audio.sample_rate = 48000;
        audio.channels = 2;
        audio.layout = kLayoutStereo;
        for (const std::int32_t v : samples) audio.samples.push_back(static_cast<float>(v / 32768.0));
        encode_pcm_file(audio, whole, Ac3EncoderOptions{}, {});

        EXPECT_EQ(ac3_frame_count(c.frames), c.expected);
        EXPECT_EQ(result.frames_written, c.expected);
        EXPECT_EQ(result.frames_delivered, c.frames);
        EXPECT_EQ(walk_frames(tq::testing::read_file_bytes(streamed)), static_cast<long long>(c.expected));
        EXPECT_EQ(walk_frames(tq::testing::read_file_bytes(whole)), static_cast<long long>(c.expected));
    }
}

// A 1 kHz tone at half scale that runs to the input's last sample, with the
// final frame's padding 0, 1, 255 (one short of the decoder's delay), 256 and
// 257, on both roads (streaming: the writer's last frames; whole file: the
// frame count): the decoded stream holds the input plus the delay, and the
// tone is there at full level over the input's last 128 samples.
TEST(Ac3FrameCount, TheLastInputSampleComesOutOfTheDecoder) {
    TQ_REQUIRE_TOOL("ffmpeg");
    tq::testing::TempDir dir;
    for (const std::uint64_t padding : {0u, 1u, 255u, 256u, 257u}) {
        const std::uint64_t frames = 2 * 1536 - padding;
        const std::vector<double> tone = tq::testing::sine(1000.0, 48000.0, frames, 0.5);
        const std::vector<std::vector<double>> planar = {tone, tone};
        const std::string wav = dir.file("tone.wav");
        testing::write_wav_24(wav, planar);
        const std::string streamed = dir.file("s.ac3"), whole = dir.file("w.ac3");
        encode_multichannel_stream(wav, streamed, Ac3EncoderOptions{}, PreprocessOptions{}, {});
        encode_pcm_file(testing::make_audio(planar, kLayoutStereo), whole, Ac3EncoderOptions{}, {});
        for (const std::string& path : {streamed, whole}) {
            SCOPED_TRACE("padding " + std::to_string(padding) + (path == whole ? ", whole file" : ", streaming"));
            const testing::Decoded d = testing::decode_ac3(path, 2);
            ASSERT_TRUE(d.ok) << d.errors;
            const std::size_t end = frames + testing::k_decoder_delay;
            ASSERT_GE(d.channels[0].size(), end);
            const std::vector<double> both = tq::testing::interleave(d.channels);
            for (int c = 0; c < 2; ++c)
                EXPECT_NEAR(tq::testing::tone_amplitude(both, 2, c, 1000.0, 48000.0, end - 128, end), 0.5, 0.05);
        }
    }
}

}  // namespace
}  // namespace tq::ac3
