/*
 * Checks that the streaming AC-3 drivers, encode_multichannel_stream and encode_matrix_stream,
 * write the same bytes as the whole-file path of optional matrix decode, preprocess_audio and
 * encode_pcm_file. They must also report matching bass headroom gain, frame counts and a bounded
 * workspace. Each test writes synthetic 16-bit WAV fixtures into its own TempDir, keeping the same
 * samples in memory as PcmAudio for the whole-file side. Further tests record the progress labels
 * each pass reports, and check that refused option combinations and truncated data throw before
 * any output file appears.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ac3/encoder/frame_count.h"
#include "ac3/wholefile/encode_pcm_file.h"
#include "ac3/preprocess/matrix_decode.h"
#include "ac3/preprocess/preprocess_audio.h"
#include "ac3/preprocess/resample_to_48k.h"
#include "ac3/streaming/streaming_drivers.h"
#include "numeric/det_math.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::ac3::Ac3EncoderOptions;
using tq::ac3::PcmAudio;
using tq::ac3::PreprocessOptions;
using tq::ac3::StreamingEncodeResult;

// Picks the signal make_samples writes; channel 3 counts as the LFE only when the fixture has at
// least six channels.
enum class Content {
    Music,       // tones and noise on every channel, a silent LFE
    BassHeavy,   // loud low tones on the mains: the generated LFE needs the guard
    BassAndLfe,  // the same mains, and a source LFE with a low tone and noise
    LoudRears,   // 7.1 with side and back near full scale: the fold needs the guard
    Silent,
};

// 16-bit samples: the readers turn value v into v * 2^-15 exactly, so the
// reference PcmAudio below holds the same floats the streaming reader delivers.
std::vector<std::int32_t> make_samples(std::uint32_t rate, std::uint32_t channels, std::size_t frames,
                                       Content content) {
    // Zero-filled up front, so Silent returns at once and the LFE stays at zero for every content
    // except BassAndLfe.
    std::vector<std::int32_t> out(frames * channels, 0);
    if (content == Content::Silent) return out;
    // Seeded from rate + channels, so a fixture is repeatable: 44100 Hz stereo always draws from
    // seed 44102, whatever its content.
    tq::testing::TestRandom random(rate + channels);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            double x = 0.0;
            const bool lfe = channels >= 6 && c == 3;
            const bool bass = content == Content::BassHeavy || content == Content::BassAndLfe;
            if (lfe && content == Content::BassAndLfe) {
                x = 0.4 * tq::dm::sin(2.0 * tq::dm::kPi * 70.0 * static_cast<double>(i) / rate) + 0.2 * random.next_uniform();
            } else if (!lfe) {
                // Bass mains sit at 45 + 5c Hz (channel 0 at 45 Hz, channel 5 at 70 Hz), far below
                // the other mains, which sit at 220 * (c + 1) Hz (channel 1 at 440 Hz).
                const double f = bass ? 45.0 + 5.0 * c : 220.0 * (c + 1);
                const double a = bass ? 0.7 : 0.3;
                x = a * tq::dm::sin(2.0 * tq::dm::kPi * f * static_cast<double>(i) / rate) + 0.05 * random.next_uniform();
                // For channels 4 and up, a square wave at ±0.97 replaces the tone and noise,
                // flipping sign every 64 frames.
                if (content == Content::LoudRears && c >= 4) x = (i / 64) % 2 ? 0.97 : -0.97;
            }
            out[i * channels + c] = tq::testing::quantize_sample(x, 16);
        }
    }
    return out;
}

// Pairs the WAV on disk with the same samples as PcmAudio, so both encode paths start from
// identical input.
struct Fixture {
    std::string wav_path;
    PcmAudio audio;
};

Fixture write_fixture(const tq::testing::TempDir& dir, const std::string& name, std::uint32_t rate,
                      std::uint32_t channels, std::size_t frames, Content content) {
    tq::testing::WavShape shape;
    shape.sample_rate = rate;
    shape.channels = static_cast<std::uint16_t>(channels);
    const std::vector<std::int32_t> samples = make_samples(rate, channels, frames, content);
    Fixture fixture;
    fixture.wav_path = dir.file(name + ".wav");
    tq::testing::write_file_bytes(fixture.wav_path, tq::testing::make_wav(shape, samples));
    fixture.audio.sample_rate = rate;
    fixture.audio.channels = channels;
    // Layout codes 1, 2 and 3 go to 1, 2 and 6 channels; any other count, including 8, gets 4.
    fixture.audio.layout = channels == 1 ? 1 : channels == 2 ? 2 : channels == 6 ? 3 : 4;
    // Each int sample becomes v / 32768; for example, 16384 becomes 0.5.
    for (std::int32_t v : samples) fixture.audio.samples.push_back(static_cast<float>(v * (1.0 / 32768.0)));
    return fixture;
}

// Takes the audio by value because matrix decoding may replace it and preprocess_audio consumes it
// by move. The encoded file is read back so it can be compared byte for byte.
std::vector<std::uint8_t> whole_file_encode(PcmAudio audio, const PreprocessOptions& options, bool matrix,
                                            double rear_delay_ms, const std::string& out_path,
                                            float* bass_headroom_gain) {
    // Matrix decoding runs before preprocessing, the same order the matrix driver's passes show
    // ("Matrix analysis" before "Bass analysis").
    if (matrix) audio = tq::ac3::matrix_decode_to_5_1(audio, nullptr, rear_delay_ms);
    const PcmAudio ready = tq::ac3::preprocess_audio(std::move(audio), options, bass_headroom_gain);
    // Default encoder options, as in the streaming calls, so only the drivers differ between the
    // two outputs.
    tq::ac3::encode_pcm_file(ready, out_path, Ac3EncoderOptions{}, {});
    return tq::testing::read_file_bytes(out_path);
}

// One comparison row: bass_mode 0 leaves bass alone, 1 generates an LFE and 2 manages bass;
// peak_guard switches the headroom guard.
struct Case {
    const char* name;
    std::uint32_t rate;
    std::uint32_t channels;
    Content content;
    bool matrix;
    double rear_delay_ms;
    int bass_mode;
    bool thx;
    bool peak_guard;
};

// Every input the streaming probes accept gives the same bytes on the
// streaming and the whole-file path.
TEST(StreamingDrivers, StreamingAndWholeFileGiveIdenticalFiles) {
    // Covers all six sample rates, mono to 7.1, matrix rear delays of 0, 20 and 40 ms, and each
    // bass mode with the guard on and off.
    const Case cases[] = {
        {"r44100", 44100, 2, Content::Music, false, 20, 0, false, true},
        {"r48000", 48000, 2, Content::Music, false, 20, 0, false, true},
        {"r88200", 88200, 2, Content::Music, false, 20, 0, false, true},
        {"r96000", 96000, 2, Content::Music, false, 20, 0, false, true},
        {"r176400", 176400, 2, Content::Music, false, 20, 0, false, true},
        {"r192000", 192000, 2, Content::Music, false, 20, 0, false, true},
        {"mono", 48000, 1, Content::Music, false, 20, 0, false, true},
        {"five_one", 44100, 6, Content::Music, false, 20, 0, false, true},
        {"seven_one", 96000, 8, Content::LoudRears, false, 20, 0, false, true},
        {"seven_one_open", 48000, 8, Content::LoudRears, false, 20, 0, false, false},
        {"matrix0", 48000, 2, Content::Music, true, 0, 0, false, true},
        {"matrix20", 44100, 2, Content::Music, true, 20, 0, false, true},
        {"matrix40", 192000, 2, Content::Music, true, 40, 0, false, true},
        {"matrix_bass", 48000, 2, Content::BassHeavy, true, 20, 2, false, true},
        {"generate_lfe", 48000, 6, Content::BassHeavy, false, 20, 1, false, true},
        {"generate_lfe_71", 176400, 8, Content::BassHeavy, false, 20, 1, false, true},
        {"bass_management", 88200, 6, Content::BassHeavy, false, 20, 2, false, true},
        {"bass_source_lfe", 48000, 6, Content::BassAndLfe, false, 20, 2, false, true},
        {"bass_source_lfe_441", 44100, 6, Content::BassAndLfe, false, 20, 2, false, true},
        {"thx", 48000, 6, Content::Music, false, 20, 2, true, true},
        {"bass_open", 48000, 6, Content::BassHeavy, false, 20, 2, false, false},
    };
    tq::testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scaled to the input rate so every case lasts about 4000 samples at 48 kHz: 44100 Hz
        // gives 3675 frames and 192000 Hz gives 16000.
        const std::size_t frames = c.rate / 48000.0 * 4000;  // about 2.6 AC-3 frames
        const Fixture fixture = write_fixture(dir, c.name, c.rate, c.channels, frames, c.content);
        PreprocessOptions options;
        options.bass_mode = c.bass_mode;
        options.thx = c.thx;
        options.peak_guard = c.peak_guard;
        const std::string streamed_path = dir.file(std::string(c.name) + ".streamed.ac3");
        // The driver is picked by the matrix flag, with no steering stats and no progress
        // callback.
        const StreamingEncodeResult result =
            c.matrix ? tq::ac3::encode_matrix_stream(fixture.wav_path, streamed_path, Ac3EncoderOptions{}, options,
                                                     c.rear_delay_ms, nullptr, {})
                     : tq::ac3::encode_multichannel_stream(fixture.wav_path, streamed_path, Ac3EncoderOptions{},
                                                           options, {});
        // Receives the gain preprocess_audio applies on the whole-file path, for comparison with
        // the streaming result.
        float whole_gain = 0.0f;
        const std::vector<std::uint8_t> whole = whole_file_encode(fixture.audio, options, c.matrix, c.rear_delay_ms,
                                                                  dir.file(std::string(c.name) + ".whole.ac3"),
                                                                  &whole_gain);
        const std::vector<std::uint8_t> streamed = tq::testing::read_file_bytes(streamed_path);
        // Compares whole byte vectors; on a mismatch, the two sizes are printed.
        EXPECT_TRUE(streamed == whole) << streamed.size() << " vs " << whole.size() << " bytes";
        // Loud bass on the mains: the guard scales the bass-managed bed, by
        // the same gain on both roads.
        EXPECT_EQ(result.bass_headroom_gain, whole_gain);
        // Over the table, gain drops below 1 exactly for matrix_bass, bass_management,
        // bass_source_lfe and bass_source_lfe_441. thx (Music), bass_open (guard off) and
        // generate_lfe (mode 1) keep gain 1.
        EXPECT_EQ(result.bass_headroom_gain < 1.0f,
                  c.bass_mode == 2 && c.peak_guard && c.content != Content::Music);
        // A matrix decode lengthens the input by the rear delay before resampling, so the expected
        // 48 kHz length counts those extra input frames too.
        const std::uint64_t expected_frames = tq::ac3::frames_at_48k(
            c.rate, frames + (c.matrix ? tq::ac3::rear_delay_frames(c.rate, c.rear_delay_ms) : 0));
        EXPECT_EQ(result.frames_delivered, expected_frames);
        EXPECT_EQ(result.frames_written, tq::ac3::ac3_frame_count(expected_frames));
        // The workspace must be nonzero, yet stay under 400 KiB even for the 192 kHz and 7.1
        // cases.
        EXPECT_GT(result.peak_workspace_bytes, 0u);
        EXPECT_LT(result.peak_workspace_bytes, 400u * 1024u);
    }
}

// Collapses progress calls into one entry per run of equal labels. The lambda captures this, so
// the log must not move or die while an encoder still holds its callback.
struct ProgressLog {
    std::vector<std::string> labels;  // one entry per label change
    std::vector<bool> completed;      // whether the label reached done == total
    tq::ac3::PassProgress callback() {
        return [this](const char* label, std::uint64_t done, std::uint64_t total) {
            // A std::string compared with a const char* compares contents, so repeated calls
            // carrying the same label text extend the current entry.
            if (labels.empty() || labels.back() != label) {
                labels.emplace_back(label);
                completed.push_back(false);
            }
            // Once a label reaches done == total, its flag stays true; later calls never reset it.
            if (done == total) completed.back() = true;
        };
    }
};

// Silent inputs write repeated silent frames without an "Encoding" pass;
// frame counts and padding follow the 48 kHz length.
TEST(StreamingDrivers, SilentInputsAndFrameCounts) {
    // Expected results per case: the 48 kHz sample count delivered, the AC-3 frames written and
    // the exact sequence of pass labels.
    struct SilentCase {
        const char* name;
        std::uint32_t rate;
        std::uint32_t channels;
        std::size_t frames;
        Content content;
        bool matrix;
        std::uint64_t delivered;
        std::uint64_t written;
        std::vector<std::string> labels;
    };
    // The written counts all fit ceil((delivered + 256) / 1536): 1537 gives 2, 0 gives 1, 3072
    // gives 3. In silent_matrix, 882 is 20 ms at 44.1 kHz, so 1882 input frames give 2049. In
    // matrix96, 3840 is 40 ms at 96 kHz, so 8840 input frames give 4421.
    const std::vector<SilentCase> cases = {
        {"silent51", 48000, 6, 1537, Content::Silent, false, 1537, 2, {"Preprocessing"}},
        {"empty", 48000, 2, 0, Content::Silent, false, 0, 1, {"Preprocessing"}},
        // 48 kHz lengths of n input frames: ceil((n - 1) * L / M) + 1, up to
        // the first output at or after the last input frame.
        {"silent_matrix", 44100, 2, 1000, Content::Silent, true, (1000 + 882 - 1) * 160 / 147 + 2, 2,
         {"Matrix analysis"}},
        // Whole frames, and 188 samples of padding: a frame of zeros follows
        // for the decoder's 256-sample delay.
        {"exact", 48000, 2, 3072, Content::Music, false, 3072, 3, {"Preprocessing", "Encoding"}},
        {"one_more", 48000, 2, 3073, Content::Music, false, 3073, 3, {"Preprocessing", "Encoding"}},
        {"matrix96", 96000, 2, 5000, Content::Music, true, (5000 + 3840) / 2 + 1, 4, {"Matrix analysis", "Encoding"}},
    };
    tq::testing::TempDir dir;
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture fixture = write_fixture(dir, c.name, c.rate, c.channels, c.frames, c.content);
        const std::string out = dir.file(std::string(c.name) + ".ac3");
        ProgressLog log;
        const StreamingEncodeResult result =
            c.matrix ? tq::ac3::encode_matrix_stream(fixture.wav_path, out, Ac3EncoderOptions{}, PreprocessOptions{},
                                                     c.rate == 96000 ? 40.0 : 20.0, nullptr, log.callback())
                     : tq::ac3::encode_multichannel_stream(fixture.wav_path, out, Ac3EncoderOptions{},
                                                           PreprocessOptions{}, log.callback());
        EXPECT_EQ(result.frames_delivered, c.delivered);
        EXPECT_EQ(result.frames_written, c.written);
        // At 448 kbit/s, each 1536-sample frame at 48 kHz takes 448000 * 1536 / 48000 / 8 = 1792
        // bytes.
        EXPECT_EQ(tq::testing::file_size(out), c.written * 1792u);  // 448 kbit/s frames
        EXPECT_EQ(log.labels, c.labels);
        // Every pass that reported progress must have reached done == total.
        for (bool done : log.completed) EXPECT_TRUE(done);
        // A silent matrix input never needs a workspace, so its peak stays at 0.
        if (c.matrix && c.content == Content::Silent) {
            EXPECT_EQ(result.peak_workspace_bytes, 0u);
        }
    }
}

// Checks which analysis passes run, and in what order, for each bass mode on the multichannel and
// matrix drivers.
TEST(StreamingDrivers, PassOrderWithBassOptions) {
    tq::testing::TempDir dir;
    const Fixture five_one = write_fixture(dir, "bass51", 48000, 6, 3000, Content::BassHeavy);
    const Fixture stereo = write_fixture(dir, "stereo", 44100, 2, 3000, Content::Music);
    PreprocessOptions generate;
    generate.bass_mode = tq::ac3::kBassGenerateLfe;
    PreprocessOptions manage;
    manage.bass_mode = tq::ac3::kBassManagement;

    ProgressLog generated;
    tq::ac3::encode_multichannel_stream(five_one.wav_path, dir.file("g.ac3"), Ac3EncoderOptions{}, generate,
                                        generated.callback());
    // Generating an LFE adds an "LFE analysis" pass between bass analysis and encoding.
    EXPECT_EQ(generated.labels, (std::vector<std::string>{"Bass analysis", "LFE analysis", "Encoding"}));
    ProgressLog managed;
    tq::ac3::encode_multichannel_stream(five_one.wav_path, dir.file("m.ac3"), Ac3EncoderOptions{}, manage,
                                        managed.callback());
    EXPECT_EQ(managed.labels, (std::vector<std::string>{"Bass analysis", "Encoding"}));
    ProgressLog matrix;
    tq::ac3::MatrixSteeringStats stats;
    tq::ac3::encode_matrix_stream(stereo.wav_path, dir.file("x.ac3"), Ac3EncoderOptions{}, manage, 40.0, &stats,
                                  matrix.callback());
    EXPECT_EQ(matrix.labels, (std::vector<std::string>{"Matrix analysis", "Bass analysis", "Encoding"}));
    // The steering stats record the rear delay the matrix driver was given.
    EXPECT_EQ(stats.rear_delay_ms, 40.0);
    for (bool done : generated.completed) EXPECT_TRUE(done);
    for (bool done : matrix.completed) EXPECT_TRUE(done);
}

// Each refused combination must throw its exact message and leave the output path absent.
TEST(StreamingDrivers, RefusalsLeaveNoOutput) {
    tq::testing::TempDir dir;
    std::vector<std::int32_t> samples = make_samples(48000, 6, 2000, Content::Music);
    // Frame 100, channel 3 (the LFE in a six-channel file) gets a nonzero sample, so the source
    // LFE counts as active.
    samples[100 * 6 + 3] = 1000;  // a source LFE with signal
    tq::testing::WavShape shape;
    shape.channels = 6;
    const std::string lfe_path = dir.file("lfe.wav");
    tq::testing::write_file_bytes(lfe_path, tq::testing::make_wav(shape, samples));
    const Fixture stereo = write_fixture(dir, "stereo", 48000, 2, 2000, Content::Music);
    const std::string out = dir.file("out.ac3");

    PreprocessOptions generate;
    generate.bass_mode = tq::ac3::kBassGenerateLfe;
    ProgressLog log;
    tq::testing::expect_throw_message<std::runtime_error>(
        [&] { tq::ac3::encode_multichannel_stream(lfe_path, out, Ac3EncoderOptions{}, generate, log.callback()); },
        "source LFE is active; --generate-lfe is blocked unless --force-generate-lfe is supplied");
    // The refusal comes after both analysis passes have run and before any "Encoding" pass.
    EXPECT_EQ(log.labels, (std::vector<std::string>{"Bass analysis", "LFE analysis"}));
    EXPECT_FALSE(tq::testing::file_exists(out));
    // Setting the force flag lets the same input and options encode and write the file.
    generate.force_generate_lfe = 1;
    EXPECT_NO_THROW(tq::ac3::encode_multichannel_stream(lfe_path, out, Ac3EncoderOptions{}, generate, {}));
    EXPECT_TRUE(tq::testing::file_exists(out));

    const std::string out2 = dir.file("out2.ac3");
    PreprocessOptions manage;
    manage.bass_mode = tq::ac3::kBassManagement;
    // Bass management on stereo input is refused, since it needs a 5.1 output layout.
    tq::testing::expect_throw_message<std::runtime_error>(
        [&] { tq::ac3::encode_multichannel_stream(stereo.wav_path, out2, Ac3EncoderOptions{}, manage, {}); },
        "bass processing currently requires canonical 5.1 output layout");
    // THX on top of bass management, with a 90 Hz crossover override, is refused by the matrix
    // driver.
    PreprocessOptions thx90 = manage;
    thx90.thx = 1;
    thx90.crossover_given = 1;
    thx90.crossover_hz = 90.0;
    tq::testing::expect_throw_message<std::runtime_error>(
        [&] { tq::ac3::encode_matrix_stream(stereo.wav_path, out2, Ac3EncoderOptions{}, thx90, 20.0, nullptr, {}); },
        "THX mode fixes crossover at 80 Hz; remove the crossover override");
    tq::testing::expect_throw_message<std::runtime_error>(
        [&] { tq::ac3::encode_matrix_stream(stereo.wav_path, out2, Ac3EncoderOptions{}, generate, 20.0, nullptr, {}); },
        "--matrix-decode does not use --generate-lfe; use --bass-management to redirect bass into .1");
    // The six-channel LFE fixture is refused by the matrix driver, which takes only two-channel
    // input.
    tq::testing::expect_throw_message<std::runtime_error>(
        [&] { tq::ac3::encode_matrix_stream(lfe_path, out2, Ac3EncoderOptions{}, manage, 20.0, nullptr, {}); },
        "--matrix-decode requires 2-channel stereo input");
    // None of the four refusals above created out2.
    EXPECT_FALSE(tq::testing::file_exists(out2));
}

// A data chunk that claims more bytes than the file holds fails the first
// pass; no pass ends early as if the input were shorter.
TEST(StreamingDrivers, TruncatedDataFailsBeforeAnyOutput) {
    tq::testing::TempDir dir;
    const Fixture fixture = write_fixture(dir, "cut", 48000, 2, 10000, Content::Music);
    std::vector<std::uint8_t> bytes = tq::testing::read_file_bytes(fixture.wav_path);
    bytes.resize(bytes.size() - 1000);
    tq::testing::write_file_bytes(fixture.wav_path, bytes);
    const std::string out = dir.file("cut.ac3");
    // Both drivers report the same truncation error, and neither leaves an output file behind.
    tq::testing::expect_throw_message<std::runtime_error>(
        [&] { tq::ac3::encode_multichannel_stream(fixture.wav_path, out, Ac3EncoderOptions{}, PreprocessOptions{}, {}); },
        "Truncated WAVE/RF64 data chunk");
    tq::testing::expect_throw_message<std::runtime_error>(
        [&] { tq::ac3::encode_matrix_stream(fixture.wav_path, out, Ac3EncoderOptions{}, PreprocessOptions{}, 20.0, nullptr, {}); },
        "Truncated WAVE/RF64 data chunk");
    EXPECT_FALSE(tq::testing::file_exists(out));
}

}  // namespace
