// The number of AC-3 frames for a signal's length, on both roads: the
// whole-file encoder and the streaming drivers (their silent shortcut and
// their last, zero-padded frame), around the multiples of 1536.
#include "ac3/encoder/frame_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ac3/input/pcm_audio.h"
#include "ac3/streaming/streaming_drivers.h"
#include "ac3/verify/ac3_header.h"
#include "ac3/wholefile/encode_pcm_file.h"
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

TEST(Ac3FrameCount, CeilingOfTheLengthAndAtLeastOne) {
    const std::uint64_t cases[][2] = {{0, 1},    {1, 1},    {1535, 1}, {1536, 1}, {1537, 2},
                                      {3071, 2}, {3072, 2}, {3073, 3}, {4608, 3}, {4609, 4}};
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
    const Case cases[] = {{0, true, 1},     {1536, true, 1},   {3071, true, 2},   {3072, true, 2},
                          {3073, true, 3},  {1536, false, 1},  {3071, false, 2},  {3072, false, 2},
                          {3073, false, 3}};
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

}  // namespace
}  // namespace tq::ac3
