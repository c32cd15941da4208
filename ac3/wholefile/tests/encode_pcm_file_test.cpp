/*
 * Exercises encode_pcm_file on silent and refused input: frame counts and progress calls, the
 * silence threshold, which checks run before the output exists, and a failing write. silence()
 * builds zeroed 48 kHz PCM. Expected bytes come from pack_silent_frame at 448 kbit/s and -31 dB,
 * which the default options are shown to produce.
 */
#include "ac3/wholefile/encode_pcm_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "ac3/bitstream/silent_frame.h"
#include "testing/expect_throw.h"
#include "testing/temp_dir.h"

namespace tq::ac3 {
namespace {

using tq::testing::expect_throw_message;
using tq::testing::TempDir;

// Zero channels or zero frames give an empty sample list; the layout defaults to kLayoutUnknown.
PcmAudio silence(std::uint32_t channels, std::uint64_t frames, std::uint32_t layout = kLayoutUnknown) {
    PcmAudio audio;
    audio.sample_rate = 48000;
    audio.channels = channels;
    audio.layout = layout;
    audio.samples.assign(channels * frames, 0.0f);
    return audio;
}

TEST(Ac3EncodePcmFile, SilentFrameCountAndProgress) {
    TempDir dir;
    const std::string out = dir.file("out.ac3");
    struct Case {
        std::uint64_t frames, ac3_frames;
    };
    // ceil((frames + 256) / 1536): the decoder's delay fits in the padding.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{1280, 1}, Case{1281, 2}, Case{1536, 2}, Case{1537, 2},
                          Case{3072, 3}, Case{3073, 3}}) {
        SCOPED_TRACE(c.frames);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
        encode_pcm_file(silence(2, c.frames), out, Ac3EncoderOptions{},
                        [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); });
        const auto bytes = tq::testing::read_file_bytes(out);
        // For example, 1281 frames give (1281 + 256) / 1536 rounded up = 2 frames, or 3584 bytes
        // at 1792 bytes a frame.
        ASSERT_EQ(bytes.size(), c.ac3_frames * 1792);
        const auto frame = pack_silent_frame(448, -31, 2);
        for (std::uint64_t i = 0; i < c.ac3_frames; ++i) {
            EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bytes.begin() + i * 1792)) << i;
        }
        // There is one call before each frame plus the final (n, n): 2 frames give (0, 2), (1, 2),
        // (2, 2).
        ASSERT_EQ(calls.size(), c.ac3_frames + 1);
        for (std::uint64_t i = 0; i <= c.ac3_frames; ++i) EXPECT_EQ(calls[i], std::make_pair(i, c.ac3_frames));
    }
}

TEST(Ac3EncodePcmFile, SilenceThresholdAndOddChannelCounts) {
    TempDir dir;
    const std::string out = dir.file("out.ac3");
    // 3, 4 and 5 silent channels make silent frames (acmod 3, 6, 7).
    for (std::uint32_t ch : {3u, 4u, 5u}) {
        // Ten sample frames fit in one AC-3 frame, so the file is a single silent frame for that
        // channel count.
        encode_pcm_file(silence(ch, 10), out, Ac3EncoderOptions{}, {});
        EXPECT_EQ(tq::testing::read_file_bytes(out), pack_silent_frame(448, -31, ch));
    }
    PcmAudio quiet = silence(1, 10);
    // A value equal to the threshold still counts as silent; -2e-12 exceeds it in magnitude.
    quiet.samples[3] = 1e-12f;  // not above the threshold
    EXPECT_TRUE(is_silent(quiet));
    quiet.samples[3] = -2e-12f;
    EXPECT_FALSE(is_silent(quiet));
    // Non-silent input of 3..5 channels, or 6 in another layout, is refused;
    // the output written before stays as it was.
    PcmAudio loud = silence(4, 10);
    loud.samples[0] = 0.5f;
    expect_throw_message<std::runtime_error>(
        [&] { encode_pcm_file(loud, out, Ac3EncoderOptions{}, {}); },
        "non-silent encode supports mono, stereo, and canonical 5.1 at this milestone");
    // The file still holds the 5-channel frame from the loop's last pass, and no staged file is
    // left beside it.
    EXPECT_EQ(tq::testing::read_file_bytes(out), pack_silent_frame(448, -31, 5));
    EXPECT_EQ(tq::testing::directory_names(dir.path()), (std::set<std::string>{"out.ac3"}));
    // kLayoutUnknown is not kLayout51, so this fails the layout check.
    PcmAudio six = silence(6, 10, kLayoutUnknown);
    six.samples[0] = 0.5f;
    expect_throw_message<std::runtime_error>([&] { encode_pcm_file(six, out, Ac3EncoderOptions{}, {}); },
                                             "6-channel non-silent input requires canonical 5.1 layout");
}

TEST(Ac3EncodePcmFile, ChecksComeBeforeTheOutputExists) {
    TempDir dir;
    const std::string out = dir.file("never.ac3");
    struct Case {
        PcmAudio audio;
        Ac3EncoderOptions options;
        const char* message;
    };
    Ac3EncoderOptions bad_dialnorm;
    bad_dialnorm.dialnorm_db = 0;
    Ac3EncoderOptions bad_rate;
    bad_rate.bitrate_kbps = 100;
    PcmAudio at44 = silence(2, 10);
    at44.sample_rate = 44100;
    std::vector<Case> cases;
    cases.push_back({at44, {}, "AC-3 core contract requires 48 kHz PCM"});
    cases.push_back({silence(7, 10), {}, "AC-3 core supports 1..6 channels"});
    // Zero channels fails the same range check as seven.
    cases.push_back({silence(0, 0), {}, "AC-3 core supports 1..6 channels"});
    cases.push_back({silence(2, 10), bad_dialnorm, "dialnorm must be -31..-1 dB"});
    cases.push_back({silence(2, 10), bad_rate,
                     "Unsupported AC-3 bitrate at 48 kHz (legal values: "
                     "32,40,48,56,64,80,96,112,128,160,192,224,256,320,384,448,512,576,640 kbps)"});
    for (const Case& c : cases) {
        expect_throw_message<std::runtime_error>([&] { encode_pcm_file(c.audio, out, c.options, {}); }, c.message);
        // Each check fails before the output is created, so the file never appears.
        EXPECT_FALSE(tq::testing::file_exists(out)) << c.message;
    }
    // A path inside a missing directory passes every check and fails at creation with the system's
    // error text.
    expect_throw_message<std::runtime_error>(
        [&] { encode_pcm_file(silence(2, 10), dir.file("no/such/dir.ac3"), Ac3EncoderOptions{}, {}); },
        "Cannot create output: " + dir.file("no/such/dir.ac3") + ": No such file or directory");
}

TEST(Ac3EncodePcmFile, FailedWriteIsAnError) {
    // Writes to /dev/full fail with no space left. 48000 sample frames make ceil(48256 / 1536) =
    // 32 AC-3 frames, so the failure surfaces as the write error.
    if (!tq::testing::file_exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
    expect_throw_message<std::runtime_error>(
        [&] { encode_pcm_file(silence(2, 48000), "/dev/full", Ac3EncoderOptions{}, {}); },
        "Failed while writing AC-3 output: No space left on device");
}

}  // namespace
}  // namespace tq::ac3
