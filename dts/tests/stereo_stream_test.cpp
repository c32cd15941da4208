// The default stereo path end to end: tq-dts on generated stereo inputs at
// every sample rate and bit rate, judged by our own frame reader and by
// FFmpeg's probe and decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dts/bitstream/stream_length.h"
#include "dts/tests/cli_harness.h"
#include "dts/tests/stereo_fixtures.h"
#include "testing/dts_core_reader.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using tq::dts::testing::kPairs;
using tq::dts::testing::RatePair;
using tq::dts::testing::run_tq_dts;
using tq::dts::testing::stream_bytes;
using tq::dts::testing::StereoInput;
using tq::testing::TempDir;

// Encodes `in` at `p`; checks the stream's frames against the sizer's exact
// sequence and the Core syntax. Returns the stream's path.
std::string encode_and_check(const TempDir& dir, const StereoInput& in, const RatePair& p) {
    const std::string wav = dir.file("in.wav");
    const std::string out = dir.file(std::string("out_") + p.option + ".dts");
    tq::testing::write_file_bytes(wav, in.wav());
    const auto r = run_tq_dts({wav, out, "-b", p.option});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::uint64_t samples = in.channels[0].size();
    const std::uint64_t frames = tq::dts::core_frame_count(samples);
    const std::vector<std::uint8_t> bytes = tq::testing::read_file_bytes(out);
    EXPECT_EQ(bytes.size(), stream_bytes(frames, p));
    const auto split = tq::testing::split_dts_core_stream(bytes);
    EXPECT_EQ(split.size(), frames);
    for (std::size_t k = 0; k < split.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(split[k].size(), stream_bytes(k + 1, p) - stream_bytes(k, p));
        const auto f = tq::testing::read_dts_core_frame(split[k]);
        EXPECT_EQ(f.header.amode, 2u);
        EXPECT_EQ(f.header.sfreq, p.sfreq);
        EXPECT_EQ(f.header.rate, p.rate);
        EXPECT_EQ(f.header.filts, 1u);
        EXPECT_EQ(f.header.hflag, k == 0 ? 0u : 1u);
        EXPECT_EQ(f.primary.subframes, 4u);
        EXPECT_TRUE(f.zero_after_payload);
        EXPECT_LE(f.payload_end_bit + 64, split[k].size() * 8);  // the reserved zero fill
    }

    return out;
}

struct QualityCase {
    const char* name;
    std::uint32_t sample_rate;
    StereoInput (*make)(std::uint32_t, std::size_t);
    // SNR in dB as measured, [bit rate 768, 1024, 1152, 1411.2][L, R].
    double measured[4][2];
};

// Our encoder's SNR through FFmpeg's decoder (FFmpeg 5.1 of Debian 12), one
// second of input, delay aligned: the figures measured are in the table
// below. The floors sit kSnrMarginDb below them, room for a decoder update to
// move its rounding, while a real fault costs far more: a lost band of the
// pink noise or a desynchronised allocation takes 20 dB and more, and a wrong
// scale fails the level check. FFmpeg's decoder itself stays within about
// 68 dB (tones) and 72 dB (noise) of an exact double-precision synthesis of
// the same streams, so the tone figures are partly the decoder's.
// Between bit rates the figures are not strictly ordered: the adaptive
// allocator can leave a loud band of one subframe at a coarse ABITS whose next
// step does not lower its error (a near-constant block), and such bands
// dominate the error of the higher rates. A higher rate may therefore come out
// up to kBitrateOrderSlackDb below a lower one (1.06 dB measured); beyond that
// it is a fault.
constexpr double kBitrateOrderSlackDb = 1.2;
constexpr double kSnrMarginDb = 3.0;
// Level of the decoded signal against the input, per channel.
constexpr double kLevelToleranceDb = 0.1;

class StereoQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(StereoQuality, EveryBitrateDecodesCleanlyAtItsQuality) {
    TQ_REQUIRE_TOOL("ffmpeg");
    const QualityCase& qc = GetParam();
    const StereoInput in = qc.make(qc.sample_rate, qc.sample_rate);  // one second
    TempDir dir;
    // Every bit rate's run first, then one FFmpeg run probes and decodes the
    // four streams.
    std::vector<const RatePair*> pairs;
    std::vector<tq::testing::DecodeInput> outputs;
    for (const RatePair& p : kPairs) {
        if (p.sample_rate != qc.sample_rate) continue;
        SCOPED_TRACE(p.option);
        outputs.push_back({encode_and_check(dir, in, p), {}});
        pairs.push_back(&p);
    }
    ASSERT_EQ(pairs.size(), 4u);
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto d = tq::testing::ffmpeg_decode_all(outputs, &decoded, true);
    EXPECT_EQ(d.exit_code, 0);
    EXPECT_EQ(d.err, "");  // a clean decode: every DSYNC where the decoder expects it
    const std::size_t frames = tq::dts::core_frame_count(in.channels[0].size());
    std::vector<std::vector<tq::dts::testing::ChannelQuality>> by_rate;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        SCOPED_TRACE(pairs[k]->option);
        // The probe takes the raw stream for DTS, stereo at its rate, and reads every frame.
        EXPECT_EQ(decoded[k].codec_name, "dts");
        EXPECT_EQ(decoded[k].stream_sample_rate, std::to_string(pairs[k]->sample_rate));
        EXPECT_EQ(decoded[k].channel_layout, "stereo");
        EXPECT_EQ(decoded[k].packets, frames);
        EXPECT_EQ(decoded[k].channels, 2);
        EXPECT_EQ(decoded[k].sample_rate, static_cast<int>(pairs[k]->sample_rate));
        ASSERT_EQ(decoded[k].interleaved.size(), 2 * frames * 1024);
        const auto q = tq::dts::testing::measure_quality(in, decoded[k].interleaved);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_GE(q[c].snr_db, qc.measured[k][c] - kSnrMarginDb) << "channel " << c;
            EXPECT_LE(std::abs(q[c].level_error_db), kLevelToleranceDb) << "channel " << c;
            for (std::size_t lower = 0; lower < k; ++lower)
                EXPECT_GE(q[c].snr_db, by_rate[lower][c].snr_db - kBitrateOrderSlackDb)
                    << "channel " << c << " against bit rate #" << lower;
        }
        by_rate.push_back(q);
    }
}

INSTANTIATE_TEST_SUITE_P(All, StereoQuality,
                         ::testing::Values(QualityCase{"two_tone", 44100, tq::dts::testing::two_tone_input,
                                                       {{65.50, 58.99}, {65.52, 58.99}, {65.51, 58.99}, {65.61, 60.01}}},
                                           QualityCase{"two_tone", 48000, tq::dts::testing::two_tone_input,
                                                       {{61.21, 60.35}, {61.21, 60.37}, {61.21, 60.37}, {67.76, 60.52}}},
                                           QualityCase{"pink", 44100, tq::dts::testing::pink_noise_input,
                                                       {{46.51, 45.88}, {53.96, 53.47}, {54.45, 57.46}, {54.31, 56.66}}},
                                           QualityCase{"pink", 48000, tq::dts::testing::pink_noise_input,
                                                       {{42.32, 41.96}, {53.07, 54.42}, {55.39, 56.26}, {54.33, 56.61}}}),
                         [](const auto& info) {
                             return std::string(info.param.name) + "_" + std::to_string(info.param.sample_rate);
                         });

}  // namespace
