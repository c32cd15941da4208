// The default stereo path as a user meets it: the report lines, byte-identical
// output whatever the processor path, digital silence, and failures that keep
// the frames already written.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dts/tests/cli_harness.h"
#include "dts/tests/stereo_fixtures.h"
#include "testing/dts_core_reader.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::dts::testing::run_tq_dts;
using tq::testing::read_file_bytes;
using tq::testing::TempDir;
using tq::testing::write_file_bytes;

// Every run that is not quiet prints this as the first line of its report.
const std::string kBanner = "TQ-DTS 1.0.1.0 - Quillmoor DTS Core Audio Encoder\n";

std::vector<std::uint8_t> two_tone_wav(std::uint32_t rate, std::size_t frames) {
    return tq::dts::testing::two_tone_input(rate, frames).wav();
}

// A quiet 16-bit stereo ramp of `frames` sample frames.
std::vector<std::uint8_t> wav16(std::uint32_t rate, std::size_t frames, bool extensible = false) {
    tq::testing::WavShape shape;
    shape.sample_rate = rate;
    shape.extensible = extensible;
    // The channel mask is set only for the WAVEFORMATEXTENSIBLE header; a plain header carries 0.
    shape.channel_mask = extensible ? 0x3u : 0u;
    return tq::testing::make_wav(shape, tq::dts::testing::ramp_samples(2, static_cast<int>(frames)));
}

// Bytes per frame follow bit_rate × 1024 / (8 × rate): for example, 1411200 × 1024 / 384000 =
// 3763.2, hence frames of 3763 and 3764. The padding is frames × 1024 minus the samples, as in 6 ×
// 1024 − 5121 = 1023 or 3 × 1024 − 2048 = 1024.
TEST(StereoReport, LinesForEachShapeOfRun) {
    TempDir dir;
    const std::string out = dir.file("out.dts");
    struct Case {
        std::vector<std::uint8_t> wav;
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        // 5 x 1024 + 1 samples: six frames, the fifth one byte longer.
        {two_tone_wav(48000, 5121), {"-b", "1411"},
         kBanner + "Input: 48000 Hz, s24le, stereo, 5121 samples (WAVE)\n"
                   "Output: 1411200 bit/s nominal, 3763-3764 bytes/frame, 6 DTS frames\n"
                   "Path: legacy ADPCM rate\n"
                   "Realized average bitrate: 1411187.50 bit/s\n"
                   "Final frame zero-padded by 1023 samples/channel\n"},
        // Whole frames: a frame of zeros follows for the decoder's delay.
        {wav16(48000, 2048), {},
         kBanner + "Input: 48000 Hz, s16le, stereo, 2048 samples (WAVE)\n"
                   "Output: 768000 bit/s nominal, 2048 bytes/frame, 3 DTS frames\n"
                   "Path: legacy ADPCM rate\n"
                   "Realized average bitrate: 768000.00 bit/s\n"
                   "Final frame zero-padded by 1024 samples/channel\n"},
        // Ten frames: the tenth is the first of 2230 bytes (22291 in all).
        {wav16(44100, 9217, true), {"--legacy", "-b", "768"},
         kBanner + "Input: 44100 Hz, s16le, stereo, 9217 samples (WAVEFORMATEXTENSIBLE)\n"
                   "Output: 768000 bit/s nominal, 2229-2230 bytes/frame, 10 DTS frames\n"
                   "Path: legacy ADPCM rate\n"
                   "Realized average bitrate: 767994.61 bit/s\n"
                   "Final frame zero-padded by 1023 samples/channel\n"},
    };
    // Every case writes the same in.wav and out.dts paths, so what the last case leaves is the
    // output the empty-input check expects to survive.
    for (const Case& c : cases) {
        const std::string in = dir.file("in.wav");
        write_file_bytes(in, c.wav);
        std::vector<std::string> args{in, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_tq_dts(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.expected);
        // The decode is checked only when a file was actually written.
        if (tq::testing::file_size(out) > 0) tq::dts::testing::expect_clean_decode(out);
    }
    // An input without samples is refused, and the output is left as it was.
    write_file_bytes(dir.file("in.wav"), wav16(44100, 0));
    // This snapshot of the last case's stream lets the test show that a refused run leaves an
    // existing output untouched.
    const std::vector<std::uint8_t> kept = read_file_bytes(out);
    // -b also takes the decimal 1411.2; the run still fails with exit code 1 and prints no report,
    // because the input has no samples.
    const auto empty = run_tq_dts({dir.file("in.wav"), out, "-b", "1411.2"});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "TQ-DTS: input holds no audio samples\n");
    EXPECT_EQ(read_file_bytes(out), kept);

    // Raw PCM, and --quiet.
    const std::string raw = dir.file("in.pcm");
    // 1500 sample frames as headerless 24-bit PCM, so the sample rate, format and layout must come
    // from the options.
    write_file_bytes(raw, tq::testing::pcm_bytes(tq::dts::testing::ramp_samples(2, 1500), 24));
    auto r = run_tq_dts({raw, out, "--raw", "--pcm-format", "s24le", "--sample-rate", "44100", "--layout", "2.0",
                         "-b", "1152"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // 1500 samples fill two frames with 2 × 1024 − 1500 = 548 padded, and 1152000 × 1024 / (8 ×
    // 44100) = 3343.67 gives frames of 3343 and 3344.
    EXPECT_EQ(r.out, kBanner + "Input: 44100 Hz, s24le, stereo, 1500 samples (raw PCM)\n"
                               "Output: 1152000 bit/s nominal, 3343-3344 bytes/frame, 2 DTS frames\n"
                               "Path: legacy ADPCM rate\n"
                               "Realized average bitrate: 1151940.23 bit/s\n"
                               "Final frame zero-padded by 548 samples/channel\n");
    // Without -b the default of 768 kbit/s applies: 768000 × 1024 / (8 × 44100) = 2229.1, so both
    // frames are 2229 bytes, and -q silences both output streams.
    r = run_tq_dts({raw, out, "--raw", "--pcm-format", "s24le", "--sample-rate", "44100", "--layout", "2.0", "-q"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tq::testing::file_size(out), 2u * 2229u);
    tq::dts::testing::expect_clean_decode(out);
}

// Every processor path, search strategy and policy spelling gives the same
// bytes as a plain run.
TEST(StereoStream, OutputIsIdenticalAcrossKernelsAllocatorSearchesAndRuns) {
    TempDir dir;
    const std::string in = dir.file("in.wav");
    // Tones with pink noise on top: prediction, reinvestment and plain bands all occur.
    const auto tones = tq::dts::testing::two_tone_input(48000, 12000);
    const auto noise = tq::dts::testing::pink_noise_input(48000, 12000);
    std::vector<double> l(12000), r(12000);
    for (std::size_t n = 0; n < l.size(); ++n) {
        // Noise at a fifth of its level keeps the tones dominant; make_stereo_input then quantizes
        // the sum to 24 bits.
        l[n] = tones.channels[0][n] + 0.2 * noise.channels[0][n];
        r[n] = tones.channels[1][n] + 0.2 * noise.channels[1][n];
    }
    write_file_bytes(in, tq::dts::testing::make_stereo_input(48000, l, r).wav());

    // A fractional and a whole bit rate are tested, each against its own reference.
    for (const char* bitrate : {"1411.2", "768"}) {
        SCOPED_TRACE(bitrate);
        struct Variant {
            const char* name;
            std::vector<std::pair<std::string, std::string>> env;
            std::vector<std::string> options;
        } variants[] = {
            {"plain", {}, {}},
            {"again", {}, {}},
            {"scalar", {{"TQ_DTS_QMF_SIMD", "scalar"}}, {}},
            {"sse2", {{"TQ_DTS_QMF_SIMD", "sse2"}}, {}},
            {"avx2", {{"TQ_DTS_QMF_SIMD", "avx2"}}, {}},
            {"scan", {{"TQ_DTS_ALLOCATOR_SCAN", "1"}}, {}},
            {"legacy", {}, {"--legacy"}},
            {"old cpu libm", {{"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"}}, {}},
        };
        // The reference is reset for each bit rate, and the first variant to run fills it.
        std::vector<std::uint8_t> reference;
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.name);
            const std::string out = dir.file("out.dts");
            // -q keeps the report out, since only the bytes written are compared.
            std::vector<std::string> argv{TQ_DTS_EXE, in, out, "-b", bitrate, "-q"};
            argv.insert(argv.end(), v.options.begin(), v.options.end());
            tq::testing::ProcessOptions options;
            options.env = v.env;
            // Each of the three variables that a variant does not set is removed from the child's
            // environment, so a value inherited from the test runner cannot steer the plain runs
            // or make them differ.
            for (const char* name : {"TQ_DTS_QMF_SIMD", "TQ_DTS_ALLOCATOR_SCAN", "GLIBC_TUNABLES"}) {
                bool set = false;
                for (const auto& e : v.env) set = set || e.first == name;
                if (!set) options.unset_env.push_back(name);
            }
            const auto result = tq::testing::run_process(argv, options);
            ASSERT_EQ(result.exit_code, 0) << result.err;
            const auto bytes = read_file_bytes(out);
            ASSERT_FALSE(bytes.empty());
            // The plain run becomes the reference and is the only one decoded; every later run
            // need only match it byte for byte.
            if (reference.empty()) {
                reference = bytes;
                tq::dts::testing::expect_clean_decode(out);
            } else {
                EXPECT_TRUE(bytes == reference);
            }
        }
    }
}

TEST(StereoStream, DigitalSilenceDecodesToExactZeros) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::string in = dir.file("in.wav");
    const std::string out = dir.file("out.dts");
    // The default WAV shape holds 30000 zero sample frames per channel, which is 60000 interleaved
    // values.
    write_file_bytes(in, tq::testing::make_wav({}, std::vector<std::int32_t>(2 * 30000, 0)));
    const auto r = run_tq_dts({in, out, "-b", "1024", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = read_file_bytes(out);
    // Every band of every subframe in every frame must get allocation 0.
    for (const auto frame : tq::testing::split_dts_core_stream(bytes)) {
        const auto f = tq::testing::read_dts_core_frame(frame);
        for (const auto& sub : f.subframes)
            for (const auto& abits : sub.abits)
                for (const auto a : abits) EXPECT_EQ(a, 0u);
    }
    std::vector<double> decoded;
    const auto d = tq::testing::ffmpeg_decode_f64(out, &decoded, nullptr, nullptr);
    EXPECT_EQ(d.err, "");
    // 30000 samples take 30 frames of 1024, so the decoder returns 30 × 1024 samples per channel,
    // with two channels interleaved.
    ASSERT_EQ(decoded.size(), 2u * 30 * 1024);
    // Each decoded sample is compared for exact equality with 0.0, not within a tolerance.
    for (const double v : decoded) ASSERT_EQ(v, 0.0);
}

TEST(StereoStream, FailuresAfterFramesLeaveNoOutput) {
    TempDir dir;
    const std::string in = dir.file("in.wav");
    const std::string out = dir.file("out.dts");
    // The data chunk claims 5000 sample frames; the file holds 2500.
    auto wav = wav16(48000, 5000);
    // 16-bit stereo takes 4 bytes per sample frame, so this cuts 2500 sample frames from the end
    // of the data.
    wav.resize(wav.size() - 2500 * 4);
    write_file_bytes(in, wav);
    auto r = run_tq_dts({in, out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "TQ-DTS: unexpected end of PCM input\n");
    EXPECT_EQ(r.out, "");
    // Only the input remains: no output file is left in the directory, not even one holding the
    // frames encoded before the short read.
    EXPECT_EQ(tq::testing::directory_names(dir.path()), (std::set<std::string>{"in.wav"}));

    // An output device that refuses the bytes.
    write_file_bytes(in, wav16(48000, 20000));
    // Writes to /dev/full fail with ENOSPC, and the message carries the system's error text.
    r = run_tq_dts({in, "/dev/full"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "TQ-DTS: failed writing DTS output: No space left on device\n");
}

}  // namespace
