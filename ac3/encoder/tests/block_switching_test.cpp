// Block switching as a listener hears it: whole-file encodes of signals with
// onsets, decoded by FFmpeg's strict decoder and judged per channel (worst
// 12 ms window, band SNRs) against the same encode without block switching;
// and the frames read back independently, to check that a decoder following
// the standard hears the same as FFmpeg does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/coupling/stereo_coupling.h"
#include "ac3/encoder/frame_count.h"
#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/packing/frame_packer.h"
#include "ac3/planning/frame_plan.h"
#include "ac3/testing/ac3_frame_reader.h"
#include "ac3/testing/ac3_synthesis.h"
#include "testing/judges.h"
#include "testing/music_signal.h"
#include "testing/quality_judge.h"
#include "testing/speech_signal.h"
#include "testing/temp_dir.h"

namespace tq::ac3::testing {
namespace {

using tq::testing::ChannelQuality;
using tq::testing::describe_quality;
using tq::testing::TempDir;

Ac3EncoderOptions options_at(std::uint32_t kbps, bool switching, bool hierarchical = true) {
    Ac3EncoderOptions o;
    o.bitrate_kbps = kbps;
    o.block_switching = switching ? 1 : 0;
    o.hierarchical_transient_detector = hierarchical ? 1 : 0;
    return o;
}

struct Encoded {
    Decoded decoded;
    std::vector<ChannelQuality> quality;
};

Encoded encode_and_judge(const std::vector<std::vector<double>>& planar, std::uint32_t layout,
                         const Ac3EncoderOptions& options, const std::string& path) {
    Encoded e;
    e.decoded = encode_and_decode(make_audio(planar, layout), options, path);
    EXPECT_TRUE(e.decoded.ok) << path << ": " << e.decoded.errors;
    tq::testing::QualityOptions q;
    q.delay = k_decoder_delay;
    e.quality = tq::testing::judge_channels(planar, e.decoded.channels, 48000.0, q);
    return e;
}

// Reads the stream back with the independent reader and checks what every
// block says: new exponents wherever a block switches (no run of shared
// exponents reaches back from an onset), and the standard's reference
// synthesis of the frames agreeing with FFmpeg's decode sample for sample
// (float output: to 1e-4), blocks whose channels use different transforms
// included. Returns the largest difference from FFmpeg; `mixed_blocks`
// (when given) counts the blocks after the stream's first whose channels'
// transforms differ.
double check_frames_as_read(const std::string& path, const Decoded& ffmpeg, std::size_t* mixed_blocks = nullptr) {
    const std::vector<std::uint8_t> bytes = tq::testing::read_file_bytes(path);
    std::vector<test::Ac3FrameRead> frames;
    try {
        frames = test::read_ac3_stream(bytes);
    } catch (const std::exception& e) {
        ADD_FAILURE() << path << ": " << e.what();
        return 1.0;
    }
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const test::Ac3FrameRead& frame = frames[f];
        EXPECT_TRUE(frame.padding_is_zero) << f;
        for (std::size_t b = 0; b < 6; ++b) {
            const test::Ac3BlockRead& block = frame.blocks[b];
            bool mixed = false;
            for (std::uint32_t ch = 0; ch < frame.nfchans; ++ch) {
                mixed = mixed || block.channels[ch].blksw != block.channels[0].blksw;
                if (block.channels[ch].blksw) {
                    EXPECT_NE(block.channels[ch].expstr, 0) << "frame " << f << " block " << b << " channel " << ch;
                }
            }
            if (mixed && mixed_blocks != nullptr && (f > 0 || b > 0)) ++*mixed_blocks;
        }
    }
    // The reference synthesis is in A/52 channel order (L, C, R, Ls, Rs,
    // LFE); FFmpeg's output in WAVE order (L, R, C, LFE, Ls, Rs).
    const std::vector<std::vector<double>> reference = test::ac3_reference_decode(frames);
    const std::size_t channels = ffmpeg.channels.size();
    const int from_wave[6] = {0, 2, 1, 5, 3, 4};
    double gap = 0.0;
    for (std::size_t c = 0; c < channels && c < reference.size(); ++c) {
        const std::vector<double>& ours = reference[channels == 6 ? from_wave[c] : c];
        const std::vector<double>& theirs = ffmpeg.channels[c];
        EXPECT_EQ(ours.size(), theirs.size()) << c;
        for (std::size_t n = 0; n < std::min(ours.size(), theirs.size()); ++n) {
            const double d = std::fabs(ours[n] - theirs[n]);
            if (d > 1e-4 && gap <= 1e-4) ADD_FAILURE() << "channel " << c << " first differs from FFmpeg's decode in block " << n / 256 << " by " << d;
            gap = std::max(gap, d);
        }
    }
    return gap;
}

// L and R: each a quiet tone (0.05 peak before scaling) with its own noise
// bursts (low-passed at 15 kHz, decaying over 40 ms) at its own times, the
// pair scaled so that its peak sits at `level_db`.
std::vector<std::vector<double>> tones_with_bursts(std::size_t frames, double level_db) {
    struct Voice {
        double tone_hz;
        double first_onset;
        std::uint64_t seed;
    };
    const Voice voices[2] = {{440.0, 0.31, 5}, {660.0, 0.47, 6}};
    std::vector<std::vector<double>> out;
    double peak = 0.0;
    for (const Voice& v : voices) {
        const std::vector<double> noise = lowpassed_noise(frames, 1.0, 15000.0, v.seed);
        std::vector<double> x(frames);
        for (std::size_t n = 0; n < frames; ++n) {
            const double t = static_cast<double>(n) / 48000.0;
            double envelope = 0.0;
            for (double onset = v.first_onset; onset <= t; onset += 0.5) envelope += std::exp(-(t - onset) / 0.04);
            x[n] = 0.05 * std::sin(2.0 * M_PI * v.tone_hz * t) + 0.6 * envelope * noise[n];
            peak = std::max(peak, std::fabs(x[n]));
        }
        out.push_back(std::move(x));
    }
    const double gain = std::pow(10.0, level_db / 20.0) * 0.999 / peak;
    for (auto& channel : out) {
        for (double& x : channel) x *= gain;
    }
    return out;
}

// The stereo case of channels that switch at different times, at three
// levels: every channel's worst 12 ms window stays within 3 dB of the same
// encode without block switching, with either detector. (Without switching
// the figures hardly move with level: FFmpeg's decode is judged against
// the loud encode's.) Measured (worst window L, R in dB): without switching
// 29.6, 33.6; switched 33.1, 33.6 at -12, -6 and 0 dB, the legacy detector
// at 0 dB the same. On the encoder before these changes R lost the block
// before L's first onset (FFmpeg's decoder overlapped it with L's previous
// block where only L switched): 6.5 dB at every level, and FFmpeg's decode
// left the standard's from block 58 on.
TEST(Ac3BlockSwitchingQuality, ChannelsThatSwitchAtDifferentTimesKeepEveryBlock) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::size_t frames = 36000;
    const std::vector<std::vector<double>> loud = tones_with_bursts(frames, 0.0);
    const Encoded long_only = encode_and_judge(loud, kLayoutStereo, options_at(448, false), dir.file("long.ac3"));
    const Encoded legacy = encode_and_judge(loud, kLayoutStereo, options_at(448, true, false), dir.file("legacy.ac3"));
    if (!long_only.decoded.ok || !legacy.decoded.ok) return;
    for (std::size_t c = 0; c < 2; ++c) {
        std::printf("ch %zu: long only %s\n    legacy %s\n", c, describe_quality(long_only.quality[c]).c_str(),
                    describe_quality(legacy.quality[c]).c_str());
        EXPECT_GE(legacy.quality[c].worst_window_snr_db, long_only.quality[c].worst_window_snr_db - 3.0) << c;
    }
    for (const double level_db : {-12.0, -6.0, 0.0}) {
        const std::string path = dir.file("switched" + std::to_string(static_cast<int>(level_db)) + ".ac3");
        const Encoded switched =
            encode_and_judge(tones_with_bursts(frames, level_db), kLayoutStereo, options_at(448, true), path);
        if (!switched.decoded.ok) continue;
        for (std::size_t c = 0; c < 2; ++c) {
            std::printf("%.0f dB ch %zu: switched %s\n", level_db, c, describe_quality(switched.quality[c]).c_str());
            EXPECT_GE(switched.quality[c].worst_window_snr_db, long_only.quality[c].worst_window_snr_db - 3.0)
                << level_db << " dB, channel " << c;
            EXPECT_GE(switched.quality[c].worst_window_snr_db, 30.0) << level_db << " dB, channel " << c;
        }
        EXPECT_LT(check_frames_as_read(path, switched.decoded), 1e-4) << level_db;
    }
}

// A stream whose channels switch on their own: each frame's blocks with
// the transforms the detectors choose for each channel alone (the frame
// encoder switches every channel of a block together), the stream's first
// block set up for that, planned and fitted as the encoder plans and fits.
std::vector<std::uint8_t> encode_own_switches(const PcmAudio& audio, std::uint32_t kbps) {
    const std::uint32_t channels = audio.channels;
    const std::uint32_t fbw = channels == 6 ? 5 : channels;
    std::vector<std::uint8_t> stream;
    bool after_short_block = false;
    for (std::uint64_t f = 0; f < ac3_frame_count(audio.frame_count()); ++f) {
        std::array<BlockAnalysis, 6> blocks;
        for (std::uint32_t b = 0; b < 6; ++b) blocks[b] = analyse_block(audio, 6 * f + b, true, true);
        if (f == 0) prime_mixed_transforms(blocks[0], audio, 0);
        for (std::uint32_t b = 0; b < 6; ++b) {
            blocks[b].after_short_block = b == 0 ? after_short_block : has_short_transforms(blocks[b - 1]);
        }
        after_short_block = has_short_transforms(blocks[5]);
        CouplingPlan coupling;
        if (channels == 2) coupling = plan_stereo_coupling(blocks, kbps, true, true);
        FramePlan plan = plan_bandwidth(blocks, kbps, fbw, channels == 6, coupling);
        plan_frame_exponents(blocks, plan, fbw, channels == 6, false, kbps);
        const std::optional<FittedFrame> frame = try_fit_snr(blocks, plan, kbps, -31, channels);
        if (!frame) {
            ADD_FAILURE() << "frame " << f << " does not fit";
            return {};
        }
        stream.insert(stream.end(), frame->bytes.begin(), frame->bytes.end());
    }
    return stream;
}

// Onsets that reach the channels at different times, so that the detectors
// switch one channel of a block and not the others: the stereo tone pair
// with bursts at each channel's own times, and 5.1 whose surrounds carry
// the fronts' bursts 10 ms late (a room's later reflections). Coded with
// each channel switching on its own, FFmpeg decodes every block as the
// standard's synthesis does (to 1e-4), and no channel's worst 12 ms window
// is more than 1 dB under the encoder's own stream. The encoder's own
// stream switches channels on their own too (the 5.1 surrounds at their
// late onset) and decodes as the standard's synthesis does. Before the
// stream's first block set FFmpeg's decoder up for
// blocks whose channels' transforms differ, the first such block lost the
// channels after the first: FFmpeg's decode left the standard's there by
// up to 0.056 (worst 12 ms window: stereo R 6.5 dB against 35.2 dB, 5.1 R
// 3.1 dB against 6.0 dB).
TEST(Ac3BlockSwitchingQuality, ChannelsThatSwitchOnTheirOwnDecodeAsTheStandardSays) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::size_t frames = 36000;
    std::vector<std::vector<double>> surround(6, std::vector<double>(frames));
    const std::vector<double> noise = lowpassed_noise(frames, 1.0, 15000.0, 11);
    const double tones[6] = {440.0, 660.0, 550.0, 50.0, 330.0, 770.0};
    for (std::size_t c = 0; c < 6; ++c) {
        const double late = c >= 4 ? 0.010 : 0.0;
        const std::size_t lag = c >= 4 ? 480 : 0;
        for (std::size_t n = 0; n < frames; ++n) {
            const double t = static_cast<double>(n) / 48000.0;
            double envelope = 0.0;
            for (double onset = 0.213 + late; onset <= t; onset += 0.37) envelope += std::exp(-(t - onset) / 0.03);
            const double burst = c == 3 || n < lag ? 0.0 : 0.4 * envelope * noise[n - lag];
            surround[c][n] = 0.03 * std::sin(2.0 * M_PI * tones[c] * t) + burst;
        }
    }
    struct Case {
        const char* name;
        std::vector<std::vector<double>> planar;
        std::uint32_t layout;
    };
    const Case cases[] = {{"stereo", tones_with_bursts(frames, -6.0), kLayoutStereo},
                          {"5.1, surrounds late", surround, kLayout51}};
    for (const Case& c : cases) {
        const PcmAudio audio = make_audio(c.planar, c.layout);
        const std::string encoder_path = dir.file("encoder.ac3");
        const Encoded together = encode_and_judge(c.planar, c.layout, options_at(448, true), encoder_path);
        const std::string path = dir.file("own.ac3");
        tq::testing::write_file_bytes(path, encode_own_switches(audio, 448));
        const Decoded own = decode_ac3(path, static_cast<int>(audio.channels));
        ASSERT_TRUE(own.ok && together.decoded.ok) << c.name << ": " << own.errors;
        std::size_t mixed = 0;
        EXPECT_LT(check_frames_as_read(path, own, &mixed), 1e-4) << c.name;
        EXPECT_GT(mixed, 0u) << c.name << ": no block where a channel switches on its own";
        std::size_t encoder_mixed = 0;
        EXPECT_LT(check_frames_as_read(encoder_path, together.decoded, &encoder_mixed), 1e-4) << c.name;
        if (c.layout == kLayout51) {
            EXPECT_GT(encoder_mixed, 0u) << c.name << ": the encoder switched every channel together";
        }
        tq::testing::QualityOptions q;
        q.delay = k_decoder_delay;
        const std::vector<ChannelQuality> quality = tq::testing::judge_channels(c.planar, own.channels, 48000.0, q);
        for (std::size_t ch = 0; ch < quality.size(); ++ch) {
            std::printf("%s ch %zu: own %s\n    together %s\n", c.name, ch, describe_quality(quality[ch]).c_str(),
                        describe_quality(together.quality[ch]).c_str());
            EXPECT_GE(quality[ch].worst_window_snr_db, together.quality[ch].worst_window_snr_db - 1.0)
                << c.name << ", channel " << ch;
        }
    }
}

// 5.1 music-like input at 448 kbit/s (its kick and snare switch every
// channel at once): no channel's worst 12 ms window more than 2 dB under the
// same encode without block switching, and the frames decode in FFmpeg as
// the standard's synthesis decodes them. Measured (worst window L, R, C, LFE,
// Ls, Rs in dB, judged to 20 kHz; the kick's low-frequency pre-echo in long
// blocks, which its highs do not switch, sets them): switched 8.1, 8.0, 7.9,
// 4.2, 9.9, 11.5; without switching 7.0, 7.1, 6.9, 4.1, 9.0, 10.5. On the encoder before these changes the frame at
// 1.98 s shared the snare's exponents with the three quiet blocks before it
// (Ls 4.6, Rs 3.8 dB), and FFmpeg's decode left the standard's at the first
// block where the channels' transforms differed (block 393).
TEST(Ac3BlockSwitchingQuality, SurroundMusicKeepsEveryBlock) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::vector<std::vector<double>> music = tq::testing::music_channels(48000.0, 6, 100800);
    const std::string path = dir.file("switched.ac3");
    const Encoded switched = encode_and_judge(music, kLayout51, options_at(448, true), path);
    const Encoded long_only = encode_and_judge(music, kLayout51, options_at(448, false), dir.file("long.ac3"));
    if (!switched.decoded.ok || !long_only.decoded.ok) return;
    const double floors[6] = {5.1, 5.0, 4.9, 1.2, 6.9, 8.5};
    for (std::size_t c = 0; c < 6; ++c) {
        std::printf("ch %zu: switched %s\n      long %s\n", c, describe_quality(switched.quality[c]).c_str(),
                    describe_quality(long_only.quality[c]).c_str());
        EXPECT_GE(switched.quality[c].worst_window_snr_db, long_only.quality[c].worst_window_snr_db - 2.0) << c;
        EXPECT_GE(switched.quality[c].worst_window_snr_db, floors[c]) << c;
    }
    EXPECT_LT(check_frames_as_read(path, switched.decoded), 1e-4);
}

// Music-like input (kick, snare, bass, chords; music_signal.h), stereo and
// 5.1, at 96, 192, 448 and 640 kbit/s: short blocks cost a listener nothing
// on steady music. Against the same encode without block switching, no band
// of any full-bandwidth channel is more than 0.5 dB worse (bands holding
// less than 1/10^6 of the channel's energy aside) and no channel's worst
// 12 ms window more than 6 dB worse.
TEST(Ac3BlockSwitchingQuality, MusicLosesNoBandNorWindowToShortBlocks) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    for (const std::uint32_t channels : {2u, 6u}) {
        const std::vector<std::vector<double>> music = tq::testing::music_channels(48000.0, channels, 100800);
        const std::uint32_t layout = channels == 6 ? kLayout51 : kLayoutStereo;
        for (const std::uint32_t kbps : {96u, 192u, 448u, 640u}) {
            const std::string where = std::to_string(channels) + " channels at " + std::to_string(kbps) + " kbit/s";
            const Encoded on = encode_and_judge(music, layout, options_at(kbps, true), dir.file("on.ac3"));
            const Encoded off = encode_and_judge(music, layout, options_at(kbps, false), dir.file("off.ac3"));
            if (!on.decoded.ok || !off.decoded.ok) continue;
            double worst_band = 300.0, worst_window = 300.0;
            for (std::size_t c = 0; c < channels; ++c) {
                if (channels == 6 && c == 3) continue;  // the LFE
                for (std::size_t b = 0; b < on.quality[c].band_snr_db.size(); ++b) {
                    if (on.quality[c].band_share_db[b] < -60.0) continue;
                    const double loss = off.quality[c].band_snr_db[b] - on.quality[c].band_snr_db[b];
                    worst_band = std::min(worst_band, -loss);
                    EXPECT_LE(loss, 0.5) << where << ", channel " << c << ", band " << b;
                }
                const double window_loss = off.quality[c].worst_window_snr_db - on.quality[c].worst_window_snr_db;
                worst_window = std::min(worst_window, -window_loss);
                EXPECT_LE(window_loss, 6.0) << where << ", channel " << c;
            }
            std::printf("%s: worst band %+.2f dB, worst window %+.2f dB against no block switching\n",
                        where.c_str(), worst_band, worst_window);
        }
    }
}

// Speech identical in both channels at 448 kbit/s (speech_like: vowels held
// below 4 kHz, opened by plosives, some closed by fricatives). Where the
// source holds next to nothing above 5 kHz (12 ms windows whose energy above
// 5 kHz is 50 dB under the window's), block switching must add no error above
// 5 kHz to what the long transforms leave: no broadband bursts; and the
// 0-2 kHz SNR within 3 dB of the encode without block switching. Measured:
// worst error above 5 kHz 56.9 dB under the speech either way (the frames
// whose short blocks would cost the vowels more than their onsets gain are
// coded long); 0-2 kHz 88.7 and 84.2 dB either way.
TEST(Ac3BlockSwitchingQuality, IdenticalChannelSpeechGetsNoBroadbandBursts) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::size_t frames = 72000;
    const std::vector<double> speech = tq::testing::speech_like(48000.0, frames, 0.8913);
    const std::vector<double> speech_low = band_limited_copy(speech, 5000.0);
    // The worst ratio, in dB, of a channel's error above 5 kHz to the
    // speech, over the windows where the source has nothing there (the
    // first and last frame left out: the filter's edges).
    auto worst_burst_db = [&](const std::vector<double>& decoded) {
        std::vector<double> error(frames);
        for (std::size_t n = 0; n < frames; ++n) {
            const std::size_t at = n + k_decoder_delay;
            error[n] = (at < decoded.size() ? decoded[at] : 0.0) - speech[n];
        }
        const std::vector<double> error_low = band_limited_copy(error, 5000.0);
        double worst = -300.0;
        int windows = 0;
        for (std::size_t a = 1536; a + 576 + 1536 <= frames; a += 288) {
            double error_high = 0, source_high = 0, source = 0;
            for (std::size_t n = a; n < a + 576; ++n) {
                error_high += (error[n] - error_low[n]) * (error[n] - error_low[n]);
                source_high += (speech[n] - speech_low[n]) * (speech[n] - speech_low[n]);
                source += speech[n] * speech[n];
            }
            if (source < 576e-6 || source_high > source * 1e-5) continue;
            ++windows;
            worst = std::max(worst, 10.0 * std::log10(error_high / source + 1e-30));
        }
        EXPECT_GT(windows, 100);
        return worst;
    };
    const Encoded switched = encode_and_judge({speech, speech}, kLayoutStereo, options_at(448, true), dir.file("s.ac3"));
    const Encoded long_only =
        encode_and_judge({speech, speech}, kLayoutStereo, options_at(448, false), dir.file("l.ac3"));
    if (!switched.decoded.ok || !long_only.decoded.ok) return;
    for (std::size_t c = 0; c < 2; ++c) {
        const double burst = worst_burst_db(switched.decoded.channels[c]);
        const double burst_long = worst_burst_db(long_only.decoded.channels[c]);
        std::printf("ch %zu: worst error above 5 kHz where the source has none: %.1f dB (long only %.1f dB)\n"
                    "    switched %s\n    long %s\n",
                    c, burst, burst_long, describe_quality(switched.quality[c]).c_str(),
                    describe_quality(long_only.quality[c]).c_str());
        EXPECT_LT(burst, burst_long + 1.0) << c;
        EXPECT_LT(burst, -55.0) << c;
        EXPECT_GE(switched.quality[c].band_snr_db[0], long_only.quality[c].band_snr_db[0] - 3.0) << c;
        EXPECT_GE(switched.quality[c].band_snr_db[0], 80.0) << c;
    }
}

}  // namespace
}  // namespace tq::ac3::testing
