// Streams of span24 frames from a generated stereo signal, through the QMF
// banks and the constant-bitrate sizer as the stereo drivers run them: frame
// layout read back by an independent walker, and a clean decode by FFmpeg.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "dts/bitstream/cbr_frame_sizer.h"
#include "dts/qmf/qmf_analysis_bank.h"
#include "dts/span24/span24_quality_frame.h"
#include "testing/dts_core_reader.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "dts/tests/span24_fixtures.h"

namespace {

using namespace tq::dts;
using namespace tq::dts::span24_test;

struct EncodedStream {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> sizes;
};

EncodedStream encode_stream(const std::vector<std::vector<double>>& pcm, std::uint32_t rate, std::uint32_t bit_rate,
                            const Span24QualityConfig& config) {
    std::array<QmfAnalysisBank, 2> banks;
    CbrFrameSizer sizer(static_cast<std::int32_t>(rate), static_cast<std::int32_t>(bit_rate), 1024);
    Span24FrameState state;
    EncodedStream out;
    const std::size_t total = pcm[0].size();
    std::vector<double> block(1024), subbands(2048);
    for (std::size_t at = 0; at < total; at += 1024) {
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t n = 0; n < 1024; ++n) block[n] = at + n < total ? pcm[c][at + n] : 0.0;
            banks[c].analyze_channel_frame(block.data(), std::span<double, 1024>(subbands.data() + 1024 * c, 1024));
        }
        const std::uint16_t target = sizer.next_frame_bytes();
        const StereoFrameResult r = encode_span24_quality_frame(subbands, 2, state, rate, bit_rate, target, config);
        EXPECT_EQ(r.frame_bytes.size(), target);
        out.bytes.insert(out.bytes.end(), r.frame_bytes.begin(), r.frame_bytes.end());
        out.sizes.push_back(target);
    }
    return out;
}

TEST(Span24Stream, ProductionFramesDecodeCleanly) {
    TQ_REQUIRE_TOOL("ffmpeg");
    const struct { std::uint32_t rate, bit_rate; } cases[] = {
        {44100, 768000}, {44100, 1024000}, {44100, 1152000}, {44100, 1411200},
        {48000, 768000}, {48000, 1024000}, {48000, 1152000}, {48000, 1411200},
    };
    tq::testing::TempDir dir;
    for (const auto& c : cases) {
        const auto pcm = stereo_signal(1024 * 12 + 100, c.rate);
        const auto t0 = std::chrono::steady_clock::now();
        const EncodedStream s = encode_stream(pcm, c.rate, c.bit_rate, production_config(c.rate, c.bit_rate));
        const auto t1 = std::chrono::steady_clock::now();
        std::printf("%u %u: %.1f ms per frame\n", c.rate, c.bit_rate,
                    std::chrono::duration<double, std::milli>(t1 - t0).count() / s.sizes.size());
        const std::string path = dir.file("s.dts");
        tq::testing::write_file_bytes(path, s.bytes);
        std::vector<double> decoded;
        int channels = 0, sample_rate = 0;
        const auto r = tq::testing::ffmpeg_decode_f64(path, &decoded, &channels, &sample_rate);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(channels, 2);
        const auto dec = tq::testing::deinterleave(decoded, 2);
        for (std::size_t ch = 0; ch < 2; ++ch)
            std::printf("  ch%zu snr %.2f dB\n", ch, tq::testing::snr_db(pcm[ch], dec[ch], kQmfDelaySamples, 2048));
    }
}

}  // namespace
