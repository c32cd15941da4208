// The input's last frame through the built tq-ac3 on every road (streaming
// WAVE, whole-file WAVE with --no-streaming, FLAC) from every input rate, at
// lengths 1 to 3 past a multiple of 4, decoded by FFmpeg's strict decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ac3/testing/tq_ac3_process.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::ac3 {
namespace {

constexpr std::size_t kDecoderDelay = 256;
constexpr std::size_t kHalfWindow = 1024;  // 48 kHz frames either side of an impulse

// Energy (dB) of samples [from, to) of a decoded signal.
double energy_db(const std::vector<double>& samples, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i) sum += samples[i] * samples[i];
    return 10.0 * std::log10(std::max(sum, 1e-30));
}

struct TailCase {
    std::uint32_t rate;
    std::size_t frames;
    std::size_t earlier;  // the frame of the reference impulse
    std::string name;
};

// Mono, 0.2 s plus 1 to 3 frames: impulses at half scale in the last frame
// and, as the reference, a multiple of 588 frames earlier (the same phase
// against both decimations by 2 and the 147-frame polyphase cycle), at least
// 0.1 s away, where every filter lies wholly inside the signal.
std::vector<TailCase> tail_cases() {
    std::vector<TailCase> cases;
    for (const std::uint32_t rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
        for (const std::size_t past : {1u, 2u, 3u}) {
            TailCase c;
            c.rate = rate;
            c.frames = 4 * (rate / 20) + past;
            c.earlier = c.frames - 1 - 588 * ((rate / 10 + 587) / 588);
            c.name = std::to_string(rate) + "_" + std::to_string(c.frames);
            cases.push_back(c);
        }
    }
    return cases;
}

// The impulse in the last frame decodes at the level of the one earlier in
// the same file (energy within 1.5 dB; measured -0.52 to +0.34 dB), and the
// three roads write the same bytes. With the converters' counts rounded down
// (floor(n * L / M)) the last impulse decoded as silence from 96 and 192 kHz
// at 1 and 3 past a multiple of 4 (-281 dB and below), 4.5 and 25.0 dB down
// at 2 past, 5.1 to 26.3 dB down from 88.2 kHz, 14.2 to 17.7 from 176.4 kHz
// and 0.5 to 1.3 from 44.1 kHz.
TEST(ResamplerTailEndToEnd, AnImpulseInTheLastFrameComesOutOnEveryRoad) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TQ_REQUIRE_TOOL("flac");
    tq::testing::TempDir dir;
    const std::vector<TailCase> cases = tail_cases();
    std::vector<tq::testing::DecodeInput> inputs;
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> samples(c.frames, 0.0);
        samples[c.frames - 1] = 0.5;
        samples[c.earlier] = 0.5;
        tq::testing::WavShape shape;
        shape.sample_rate = c.rate;
        shape.channels = 1;
        shape.bits_per_sample = 24;
        const std::string wav = dir.file(c.name + ".wav"), flac = dir.file(c.name + ".flac");
        tq::testing::write_file_bytes(wav, tq::testing::make_wav_from_doubles(shape, samples));
        ASSERT_EQ(tq::testing::encode_flac_with_tool(wav, flac).exit_code, 0);
        const std::string streamed = dir.file(c.name + ".s.ac3"), whole = dir.file(c.name + ".w.ac3"),
                          from_flac = dir.file(c.name + ".f.ac3");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{wav, streamed}, {wav, whole, "--no-streaming"}, {flac, from_flac}}) {
            std::vector<std::string> all = args;
            all.insert(all.end(), {"--bitrate", "640", "--quiet"});
            const auto run = test::run_tq_ac3(all);
            ASSERT_EQ(run.exit_code, 0) << run.err;
        }
        const std::vector<std::uint8_t> bytes = tq::testing::read_file_bytes(streamed);
        EXPECT_EQ(tq::testing::read_file_bytes(whole), bytes);
        EXPECT_EQ(tq::testing::read_file_bytes(from_flac), bytes);
        inputs.push_back({streamed, {"-err_detect", "crccheck+bitstream+explode", "-f", "ac3"}});
    }
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto run = tq::testing::ffmpeg_decode_all(inputs, &decoded);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(decoded.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TailCase& c = cases[i];
        const std::vector<double>& mono = decoded[i].interleaved;
        const auto at_48k = [&](std::size_t frame) { return frame * 48000 / c.rate + kDecoderDelay; };
        const std::size_t last = at_48k(c.frames - 1), earlier = at_48k(c.earlier);
        ASSERT_GE(mono.size(), last + 1) << c.name;
        const double level = energy_db(mono, last - kHalfWindow, last + kHalfWindow);
        const double reference = energy_db(mono, earlier - kHalfWindow, earlier + kHalfWindow);
        EXPECT_NEAR(level, reference, 1.5) << c.name;
        RecordProperty(c.name, std::to_string(level - reference));
    }
}

}  // namespace
}  // namespace tq::ac3
