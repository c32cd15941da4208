// tq-ac3 on music as a listener hears it: the built program on generated
// WAVE files with music's balance (bass-heavy, bright overtones, drum onsets,
// channels that differ, peaks near full scale), decoded by FFmpeg's strict
// AC-3 decoder and judged per band and per 12 ms window, channel by channel;
// the coded bandwidth the encoder's own plan chooses on the same music; and
// coupling on music whose channels share their highs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/coupling/stereo_coupling.h"
#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/planning/frame_plan.h"
#include "ac3/testing/ac3_frame_reader.h"
#include "ac3/testing/tq_ac3_process.h"
#include "ac3/wholefile/encode_pcm_file.h"
#include "testing/judges.h"
#include "testing/music_mix.h"
#include "testing/music_signal.h"
#include "testing/quality_judge.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"

namespace tq::ac3::testing {
namespace {

using tq::testing::ChannelQuality;
using tq::testing::kQualityBandCount;
using tq::testing::TempDir;

constexpr double kRate = 48000.0;
constexpr std::size_t kFrames = 144000;  // 3 s: six bars of the mix
constexpr double kNearFullScale = 0.89;  // -1 dBFS peak

enum class Source {
    kMix,          // common/testing/music_mix.h at -1 dBFS peak
    kMusicSignal,  // common/testing/music_signal.h (the benchmarks' music)
    kCut16,        // the mix low-passed at 16 kHz and dithered to 16 bits: a band-limited CD master
};

std::vector<std::vector<double>> make_source(Source source, int channels) {
    if (source == Source::kMusicSignal) return tq::testing::music_channels(kRate, channels, kFrames);
    auto planar = tq::testing::music_mix_channels(kRate, channels, kFrames, kNearFullScale);
    if (source == Source::kCut16) {
        tq::testing::TestRandom random(5);
        for (auto& channel : planar) {
            channel = band_limited_copy(channel, 16000.0);
            for (double& v : channel) {
                const double dither = (random.next_uniform() + random.next_uniform()) / 65536.0;  // TPDF, 1 LSB
                v = std::round((v + dither) * 32768.0) / 32768.0;
            }
        }
    }
    return planar;
}

// Each source made once per test program (several rates code the same one).
const std::vector<std::vector<double>>& source_channels(Source source, int channels) {
    static std::map<std::pair<Source, int>, std::vector<std::vector<double>>> made;
    auto [at, added] = made.try_emplace({source, channels});
    if (added) at->second = make_source(source, channels);
    return at->second;
}

PcmAudio audio_of(const std::vector<std::vector<double>>& planar) {
    return make_audio(planar, planar.size() == 6 ? kLayout51 : kLayoutStereo);
}

// ---------------------------------------------------------------------------
// The coded bandwidth, through the encoder's own plan.

// Frame by frame: the chbwcod of every channel of the uncoupled frames, how
// many frames couple, and how often a channel's chbwcod changes from one
// uncoupled frame to the next.
struct PlannedBandwidth {
    std::vector<int> chbwcod;
    std::vector<bool> coupled;  // per frame
    int steps = 0;
};

PlannedBandwidth plan_frames(const PcmAudio& audio, std::uint32_t kbps, bool block_switching = true) {
    PlannedBandwidth result;
    const std::uint32_t fbw = audio.channels == 6 ? 5 : audio.channels;
    const std::uint64_t frames = (audio.frame_count() + 1535) / 1536;
    std::vector<int> previous;
    for (std::uint64_t f = 0; f < frames; ++f) {
        std::array<BlockAnalysis, 6> blocks;
        for (int b = 0; b < 6; ++b) blocks[b] = analyse_block(audio, 6 * f + b, block_switching, true);
        CouplingPlan stereo;
        if (audio.channels == 2) stereo = plan_stereo_coupling(blocks, kbps, true, true);
        const FramePlan plan = plan_bandwidth(blocks, kbps, fbw, audio.channels == 6, stereo);
        result.coupled.push_back(stereo.enabled);
        if (stereo.enabled) {
            previous.clear();
            continue;
        }
        const std::vector<int> codes(plan.chbwcod.begin(), plan.chbwcod.end());
        for (std::size_t ch = 0; ch < previous.size(); ++ch) result.steps += codes[ch] != previous[ch];
        result.chbwcod.insert(result.chbwcod.end(), codes.begin(), codes.end());
        previous = codes;
    }
    return result;
}

int median(std::vector<int> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Every channel is coded up to the rate's cap wherever it holds anything a
// listener could hear, and a steady recording keeps its coded end from frame
// to frame. Ending where 99.95 % of the energy was reached coded these
// mixes at chbwcod 0 (6.8 kHz) in 94 % of the stereo frames (median 0 at
// 192, 448 and 640 kbit/s and in 5.1), and the benchmarks' music in 56 %.
// The benchmarks' music rests on pure tones between its hi-hats, frames
// with truly nothing above 4 kHz, which keep ending low (measured 26 of 188
// channel frames at 448 kbit/s). The 16-bit master's dither above its
// 16 kHz cut is coded to the cap in every frame: a share of each frame's
// energy as the rule (even at -90 dB) moved its end between 38 and 48 in
// 52 of 186 frame steps.
TEST(Ac3MusicBandwidth, ChannelsAreCodedToTheRateCapWithoutPumping) {
    struct Case {
        const char* name;
        Source source;
        int channels;
        std::uint32_t kbps;
        int cap;                 // chbwcod of the rate's cap
        double at_cap_share;     // floor of the share of channel frames at the cap
        int max_steps;           // measured steps + a few
    };
    const Case cases[] = {
        {"mix 2.0", Source::kMix, 2, 192, 28, 0.95, 2},  // measured: all at the cap, no step
        {"mix 2.0", Source::kMix, 2, 448, 48, 0.95, 2},
        {"mix 2.0", Source::kMix, 2, 640, 48, 0.95, 2},
        {"mix 5.1", Source::kMix, 6, 448, 25, 0.95, 2},
        {"16-bit master cut at 16 kHz", Source::kCut16, 2, 448, 48, 0.95, 2},
        {"benchmark music 2.0", Source::kMusicSignal, 2, 448, 48, 0.80, 32},    // 85.1 %, 26 steps
        {"benchmark music 5.1", Source::kMusicSignal, 6, 448, 25, 0.75, 85},    // 80.2 %, 75 steps
    };
    for (const Case& c : cases) {
        const PlannedBandwidth p = plan_frames(audio_of(source_channels(c.source, c.channels)), c.kbps);
        ASSERT_FALSE(p.chbwcod.empty()) << c.name;
        const double at_cap =
            double(std::count(p.chbwcod.begin(), p.chbwcod.end(), c.cap)) / double(p.chbwcod.size());
        const int m = median(p.chbwcod);
        std::printf("%s at %u kbit/s: median chbwcod %d, %.1f %% at the cap %d, %d steps, %d of %zu frames coupled\n",
                    c.name, c.kbps, m, 100.0 * at_cap, c.cap, p.steps,
                    int(std::count(p.coupled.begin(), p.coupled.end(), true)), p.coupled.size());
        EXPECT_EQ(m, c.cap) << c.name << " " << c.kbps;
        EXPECT_GE(at_cap, c.at_cap_share) << c.name << " " << c.kbps;
        EXPECT_LE(p.steps, c.max_steps) << c.name << " " << c.kbps;
        EXPECT_LE(*std::max_element(p.chbwcod.begin(), p.chbwcod.end()), c.cap) << c.name << " " << c.kbps;
    }
}

// ---------------------------------------------------------------------------
// Decoded quality, per band and per 12 ms window.

// Measured figures of one channel: SNR in the six bands of kQualityBands
// (0-2, 2-4, 4-7, 7-10, 10-15, 15-20 kHz), then the worst 12 ms window, dB.
using ChannelFigures = std::array<double, kQualityBandCount + 1>;

struct QualityCase {
    const char* name;
    Source source;
    int channels;
    std::uint32_t kbps;
    std::vector<ChannelFigures> measured;  // per channel, WAVE order; the LFE's row is not judged
};

constexpr double kMargin = 3.0;       // floors sit this far under the measured figures
constexpr double kJudgedFrom = 3.0;   // bands measured lower lie above the rate's cap: not judged
constexpr std::size_t kLfe = 3;

// Measured with FFmpeg 5.1's decoder on the default (streaming) path, the
// windows judged to 20 kHz. At 192 kbit/s the band reaches 14.7 kHz (15-20
// kHz is not coded) and in 5.1 at 448 kbit/s 13.9 kHz. The highest band holds
// little that the allocation's hearing threshold lets through. Before short
// blocks switched every channel together, the right channel lost part of the
// block before the snare's onset at 448 and 640 kbit/s (worst window 13.9
// dB, 0-2 kHz 43.6 and 44.9 dB).
const std::vector<QualityCase> kStereoMixCases = {
    {"mix 2.0", Source::kMix, 2, 192,
     {{27.9, 18.7, 14.3, 9.3, 5.0, 0.1, 13.0}, {27.2, 18.7, 13.4, 9.7, 6.5, 0.0, 12.2}}},
    {"mix 2.0", Source::kMix, 2, 448,
     {{50.4, 39.9, 35.0, 30.8, 26.7, 4.2, 30.0}, {49.3, 39.7, 33.8, 30.0, 26.2, 4.7, 32.5}}},
    {"mix 2.0", Source::kMix, 2, 640,
     {{66.2, 56.1, 50.3, 45.4, 40.5, 10.7, 40.5}, {64.9, 55.7, 48.7, 43.7, 39.2, 10.5, 41.6}}},
};
const std::vector<QualityCase> kSurroundAndBenchmarkCases = {
    {"mix 5.1", Source::kMix, 6, 448,
     {{27.4, 18.5, 13.8, 10.7, 5.8, 0.1, 18.1},
      {27.3, 18.2, 12.9, 9.7, 6.4, 0.0, 13.9},
      {27.3, 18.6, 13.4, 10.6, 5.5, 0.0, 14.2},
      {},
      {24.7, 16.7, 11.8, 7.9, 5.3, 0.0, 15.2},
      {25.0, 16.9, 11.9, 8.3, 5.4, 0.0, 16.1}}},
    // Its hi-hat is differentiated white noise, loud up to 24 kHz: judged to
    // the full 24 kHz the worst window falls to 10 dB, all of it above the
    // coded band.
    {"benchmark music 2.0", Source::kMusicSignal, 2, 448,
     {{47.2, 37.4, 31.2, 29.2, 26.7, 15.1, 23.7}, {47.5, 36.8, 33.3, 30.7, 27.2, 14.6, 23.8}}},
};

// Runs the built program on each case's WAVE file and decodes every output in
// one FFmpeg run; per case, the judged channels.
std::vector<std::vector<ChannelQuality>> encode_and_judge(const std::vector<QualityCase>& cases) {
    TempDir dir;
    std::vector<const std::vector<std::vector<double>>*> inputs;
    std::vector<tq::testing::DecodeInput> outputs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        inputs.push_back(&source_channels(cases[i].source, cases[i].channels));
        const std::string wav = dir.file("in" + std::to_string(i) + ".wav");
        const std::string ac3 = dir.file("out" + std::to_string(i) + ".ac3");
        write_wav_24(wav, *inputs.back());
        const auto run = test::run_tq_ac3({wav, ac3, "--quiet", "--bitrate", std::to_string(cases[i].kbps)});
        EXPECT_EQ(run.exit_code, 0) << cases[i].name << ": " << run.err;
        outputs.push_back({ac3, {"-f", "ac3", "-err_detect", "crccheck+bitstream+explode"}});
    }
    outputs[0].input_flags.insert(outputs[0].input_flags.begin(), "-xerror");
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto r = tq::testing::ffmpeg_decode_all(outputs, &decoded);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    tq::testing::QualityOptions options;
    options.delay = k_decoder_delay;
    options.skip = 1536;
    std::vector<std::vector<ChannelQuality>> judged;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(decoded[i].channels, cases[i].channels) << cases[i].name;
        const auto planar = tq::testing::deinterleave(decoded[i].interleaved, std::max(decoded[i].channels, 1));
        judged.push_back(tq::testing::judge_channels(*inputs[i], planar, kRate, options));
    }
    return judged;
}

// Every judged channel of every case against its floors.
void expect_floors(const std::vector<QualityCase>& cases, const std::vector<std::vector<ChannelQuality>>& judged) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QualityCase& c = cases[i];
        for (std::size_t ch = 0; ch < c.measured.size() && ch < judged[i].size(); ++ch) {
            // The LFE passes a 120 Hz low-pass that keeps its level but
            // shifts its phase: a waveform SNR says nothing about it.
            if (c.channels == 6 && ch == kLfe) continue;
            const ChannelQuality& q = judged[i][ch];
            const std::string where = std::string(c.name) + " at " + std::to_string(c.kbps) + " kbit/s, channel " +
                                      std::to_string(ch) + ": " + tq::testing::describe_quality(q);
            std::printf("%s\n", where.c_str());
            for (std::size_t b = 0; b < kQualityBandCount; ++b) {
                if (c.measured[ch][b] >= kJudgedFrom) {
                    EXPECT_GE(q.band_snr_db[b], c.measured[ch][b] - kMargin) << where;
                }
            }
            EXPECT_GE(q.worst_window_snr_db, c.measured[ch][kQualityBandCount] - kMargin) << where;
        }
    }
}

TEST(Ac3MusicQuality, StereoMixHoldsItsFloorsAndMoreBitsNeverLoseAboveFourKilohertz) {
    TQ_REQUIRE_TOOL("ffmpeg");
    const auto judged = encode_and_judge(kStereoMixCases);
    expect_floors(kStereoMixCases, judged);
    // 640 against 448 kbit/s on the same mix: more bits never code a band
    // above 4 kHz worse (0.5 dB of tolerance).
    for (std::size_t ch = 0; ch < 2 && ch < judged[2].size() && ch < judged[1].size(); ++ch) {
        for (std::size_t b = 2; b < kQualityBandCount; ++b) {
            EXPECT_GE(judged[2][ch].band_snr_db[b], judged[1][ch].band_snr_db[b] - 0.5)
                << "channel " << ch << " band " << b;
        }
    }
}

TEST(Ac3MusicQuality, SurroundMixAndBenchmarkMusicHoldTheirFloors) {
    TQ_REQUIRE_TOOL("ffmpeg");
    expect_floors(kSurroundAndBenchmarkCases, encode_and_judge(kSurroundAndBenchmarkCases));
}

// ---------------------------------------------------------------------------
// Coupling on music.

// The benchmarks' music shares its highs between the channels (the same
// hi-hat, snare and lead, panned): at 192 kbit/s the plan couples it in the
// frames without short blocks (measured 70 of 94; a frame whose short blocks
// do not pay is coded long and planned as such). Each of those frames, and
// no other, is written with coupling in use, and the coupled range (9.1 to
// 19.2 kHz, past the 14.7 kHz cap of the uncoupled frames) comes back:
// 15-19 kHz at -6.3 and -5.2 dB of the input's level (-32 and -33 dB with
// --no-coupling; the frames with short blocks, which carry the drums'
// highs, do not couple). Waveform SNR at 7-10 and 10-15 kHz measured 8.3
// and 6.0 dB left, 9.0 and 5.8 dB right (10.3, 7.1, 11.7 and 7.7 dB without
// coupling: coupling keeps each sub-band's energy, not its waveform). Our
// own mix, whose channels carry their own cymbals and noise, fails the
// plan's sub-band coherence test (0.65 to 0.87 against 0.95) and rightly
// does not couple.
TEST(Ac3MusicCoupling, FramesThePlanCouplesAreWrittenCoupledAndDecodeAtTheirFigures) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const auto& planar = source_channels(Source::kMusicSignal, 2);
    const PcmAudio audio = audio_of(planar);
    const PlannedBandwidth planned = plan_frames(audio, 192);
    const PlannedBandwidth planned_long = plan_frames(audio, 192, false);
    Ac3EncoderOptions options;
    options.bitrate_kbps = 192;
    const std::string path = dir.file("coupled.ac3");
    const Decoded d = encode_and_decode(audio, options, path);
    ASSERT_TRUE(d.ok) << d.errors;
    const std::vector<test::Ac3FrameRead> frames = test::read_ac3_stream(tq::testing::read_file_bytes(path));
    ASSERT_EQ(frames.size(), planned.coupled.size());
    int coupled = 0;
    for (std::size_t f = 0; f < planned.coupled.size(); ++f) {
        bool switched = false;
        for (const test::Ac3BlockRead& block : frames[f].blocks) switched = switched || block.channels[0].blksw != 0;
        const bool expected = switched ? planned.coupled[f] : planned_long.coupled[f];
        EXPECT_EQ(frames[f].blocks[0].cplinu != 0, expected) << "frame " << f;
        coupled += expected;
    }
    EXPECT_GE(coupled, 60);
    tq::testing::QualityOptions judge;
    judge.delay = k_decoder_delay;
    judge.skip = 1536;
    const auto q = tq::testing::judge_channels(planar, d.channels, kRate, judge);
    const double measured[2][3] = {{8.3, 6.0, -6.3}, {9.0, 5.8, -5.2}};  // 7-10, 10-15 kHz SNR; 15-19 kHz level
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const std::vector<double> aligned(d.channels[ch].begin() + k_decoder_delay, d.channels[ch].end());
        const double level = band_energy_db(aligned, 1536, kFrames - 1536, 15000.0, 19000.0) -
                             band_energy_db(planar[ch], 1536, kFrames - 1536, 15000.0, 19000.0);
        std::printf("coupled music, channel %zu: %s; 15-19 kHz level %.2f dB\n", ch,
                    tq::testing::describe_quality(q[ch]).c_str(), level);
        EXPECT_GE(q[ch].band_snr_db[3], measured[ch][0] - kMargin) << ch;
        EXPECT_GE(q[ch].band_snr_db[4], measured[ch][1] - kMargin) << ch;
        EXPECT_GE(level, measured[ch][2] - kMargin) << ch;
    }
}

}  // namespace
}  // namespace tq::ac3::testing
