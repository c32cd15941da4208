#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/bitstream/bitrate_table.h"
#include "ac3/bitstream/crc.h"
#include "ac3/encoder/frame_encoder.h"
#include "ac3/encoder/streaming_ac3_writer.h"
#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/packing/frame_allocation.h"
#include "ac3/packing/frame_packer.h"
#include "ac3/planning/frame_plan.h"
#include "ac3/testing/ac3_frame_reader.h"
#include "testing/expect_throw.h"
#include "testing/onset_signals.h"

namespace tq::ac3::testing {
namespace {

using tq::testing::expect_throw_message;

PcmAudio test_audio(std::uint32_t channels, std::size_t frames) {
    std::vector<std::vector<double>> planar;
    for (std::uint32_t c = 0; c < channels; ++c) {
        planar.push_back(c % 2 ? lowpassed_noise(frames, 0.4, 9000.0, 60 + c) : two_tones(frames, 0.5, 300.0 + 100 * c));
    }
    return make_audio(planar, channels == 1 ? kLayoutMono : (channels == 2 ? kLayoutStereo : kLayout51));
}

Ac3EncoderOptions options_at(std::uint32_t kbps) {
    Ac3EncoderOptions o;
    o.bitrate_kbps = kbps;
    return o;
}

// Clicks over a quiet tone, one every 7 blocks (so that some fall in a
// frame's last block, and the next frame codes its first block after a short
// one), 100 to 210 samples into their block.
PcmAudio click_audio(std::uint32_t channels, std::size_t frames) {
    std::vector<double> x = two_tones(frames, 0.002, 997.0);
    const std::vector<double> noise = lowpassed_noise(frames, 0.9, 20000.0, 81);
    for (std::size_t k = 0;; ++k) {
        const std::size_t onset = 256 * (4 + 7 * k) + 100 + 10 * k;
        if (onset + 1000 >= frames) break;
        for (std::size_t n = 0; n < 1000; ++n) x[onset + n] += noise[onset + n] * std::exp(-double(n) / 200.0);
    }
    return make_audio(std::vector<std::vector<double>>(channels, x), channels == 2 ? kLayoutStereo : kLayoutMono);
}

// The streaming writer over the same samples gives the whole-file frames,
// the zero-padded last one included, each frame coded knowing whether the
// one before ended with short blocks. On the clicks at 448 and 192 kbit/s
// some frames do, and their first block is coded otherwise than without
// that history; at 192 some frames keep their short runs coded to the top.
// Clicks over a -40 dBFS bed at 192 kbit/s: some frames keep long blocks
// around a click late in their last block, and the next frame's first
// block, which holds that click too, is coded otherwise than without that
// history.
TEST(Ac3StreamingWriter, FramesMatchTheWholeFilePathByteForByte) {
    struct Case {
        PcmAudio audio;
        std::uint32_t kbps;
        bool onsets_left_long = false;  // some frame follows an onset its frame before kept long
    };
    std::vector<Case> cases;
    for (std::uint32_t channels : {1u, 2u, 6u}) {
        cases.push_back({test_audio(channels, 5000), channels == 6 ? 448u : 192u});
    }
    cases.push_back({click_audio(2, 20000), 448});
    cases.push_back({click_audio(2, 20000), 192});
    cases.push_back({make_audio(tq::testing::clicks_over_bed(2, -40.0).planar, kLayoutStereo), 192, true});
    for (const Case& c : cases) {
        const PcmAudio& audio = c.audio;
        const std::uint32_t channels = audio.channels;
        SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(audio.frame_count()) + " frames");
        const Ac3EncoderOptions options = options_at(c.kbps);
        std::ostringstream stream;
        StreamingAc3Writer writer(stream, channels, audio.layout, options);
        for (std::uint64_t f = 0; f < audio.frame_count(); ++f) {
            writer.pending.insert(writer.pending.end(), audio.samples.begin() + f * channels,
                                  audio.samples.begin() + (f + 1) * channels);
            ++writer.frames_appended;
            if (writer.pending.size() == std::size_t(channels) * 1536) writer.emit_frame();
        }
        if (!writer.pending.empty()) writer.emit_frame();
        const std::uint64_t frames = (audio.frame_count() + 1535) / 1536;
        EXPECT_EQ(writer.frames_written, frames);
        EXPECT_EQ(writer.history.size(), std::size_t(channels) * 256);
        EXPECT_EQ(writer.buffered_bytes(), 4u * channels * (256 + 1536 + 1792));
        std::vector<std::uint8_t> whole;
        SwitchHistory history;
        int after_short = 0, coded_otherwise = 0, after_long_onset = 0, coded_after_long_onset = 0;
        for (std::uint64_t f = 0; f < frames; ++f) {
            const bool follows_short = history.last_block_short;
            const bool follows_long_onset = history.onset_in_long_last_block;
            const auto frame = encode_frame(audio, f, options.bitrate_kbps, options.dialnorm_db, channels, true, true,
                                            true, true, true, &history);
            if (follows_short) {
                ++after_short;
                coded_otherwise += frame != encode_frame(audio, f, options.bitrate_kbps, options.dialnorm_db,
                                                         channels, true, true, true, true, true);
            }
            if (follows_long_onset) {
                ++after_long_onset;
                coded_after_long_onset += frame != encode_frame(audio, f, options.bitrate_kbps, options.dialnorm_db,
                                                                channels, true, true, true, true, true);
            }
            whole.insert(whole.end(), frame.begin(), frame.end());
        }
        const std::string streamed = stream.str();
        EXPECT_EQ(std::vector<std::uint8_t>(streamed.begin(), streamed.end()), whole);
        if (audio.frame_count() == 20000) {
            EXPECT_GT(after_short, 0);
            EXPECT_GT(coded_otherwise, 0);
        }
        if (c.onsets_left_long) {
            EXPECT_GT(after_long_onset, 0);
            EXPECT_GT(coded_after_long_onset, 0);
        }
    }
}

// Each frame of a stream with the detectors' onsets, coded in order with
// its history, on the thread that calls.
std::vector<std::vector<std::uint8_t>> coded_frames(const PcmAudio& audio, std::uint32_t kbps) {
    std::vector<std::vector<std::uint8_t>> frames;
    SwitchHistory history;
    for (std::uint64_t f = 0; f < (audio.frame_count() + 1535) / 1536; ++f) {
        frames.push_back(encode_frame(audio, f, kbps, -31, audio.channels, true, true, true, true, true, &history));
    }
    return frames;
}

// A thread codes its frames' trials in storage it keeps from frame to frame
// (codings, their errors, the signal): a frame must code alike whatever the
// thread coded before it, more channels or fewer, more codings a frame or
// fewer, or nothing. Each stream is coded on a fresh thread and again on one
// that first coded the others.
TEST(Ac3FrameEncoder, FramesCodeAlikeWhateverTheThreadCodedBefore) {
    struct Stream {
        const char* name;
        PcmAudio audio;
        std::uint32_t kbps;
    };
    std::vector<double> clicks51 = two_tones(9000, 0.002, 997.0);
    const std::vector<double> noise = lowpassed_noise(9000, 0.9, 20000.0, 82);
    for (std::size_t onset : {2700u, 6000u}) {
        for (std::size_t n = 0; n < 1000; ++n) clicks51[onset + n] += noise[onset + n] * std::exp(-double(n) / 200.0);
    }
    const std::vector<Stream> streams{{"stereo clicks 192", click_audio(2, 12000), 192},
                                      {"5.1 clicks 448", make_audio(std::vector(6, clicks51), kLayout51), 448},
                                      {"mono clicks 96", click_audio(1, 9000), 96},
                                      {"stereo clicks 448", click_audio(2, 9000), 448},
                                      {"5.1 clicks 192", make_audio(std::vector(6, clicks51), kLayout51), 192},
                                      {"stereo clicks 128", click_audio(2, 12000), 128}};
    // Runs `code` on a thread of its own; what it throws is a failure.
    auto on_a_new_thread = [](auto&& code) {
        std::string failure;
        std::thread([&] {
            try {
                code();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }).join();
        EXPECT_EQ(failure, "");
    };
    std::vector<std::vector<std::vector<std::uint8_t>>> alone(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        on_a_new_thread([&] { alone[i] = coded_frames(streams[i].audio, streams[i].kbps); });
    }
    std::vector<std::vector<std::vector<std::uint8_t>>> after_others(streams.size());
    on_a_new_thread([&] {
        for (std::size_t i = streams.size(); i-- > 0;) after_others[i] = coded_frames(streams[i].audio, streams[i].kbps);
        after_others[0] = coded_frames(streams[0].audio, streams[0].kbps);
    });
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(streams[i].name);
        ASSERT_EQ(after_others[i].size(), alone[i].size());
        for (std::size_t f = 0; f < alone[i].size(); ++f) EXPECT_EQ(after_others[i][f], alone[i][f]) << "frame " << f;
    }
}

TEST(Ac3StreamingWriter, AFailedStreamStopsTheFrame) {
    std::ostringstream stream;
    stream.setstate(std::ios::badbit);
    StreamingAc3Writer writer(stream, 2, kLayoutStereo, options_at(192));
    writer.pending.assign(2 * 1536, 0.25f);
    expect_throw_message<std::runtime_error>([&] { writer.emit_frame(); },
                                             "Failed while writing AC-3 output: the output stream failed");
}

TEST(Ac3FrameWindow, RefusesWindowsOutsideItsContract) {
    struct Case {
        std::uint32_t rate, channels, layout;
        std::size_t frames;
        std::int32_t dialnorm;
        std::uint32_t kbps;
        const char* message;
    };
    const Case cases[] = {
        {44100, 2, 2, 1792, -31, 448, "AC-3 frame-window contract requires 48 kHz PCM"},
        {48000, 2, 2, 1791, -31, 448, "AC-3 frame-window contract requires exactly 1792 PCM frames"},
        {48000, 2, 2, 1793, -31, 448, "AC-3 frame-window contract requires exactly 1792 PCM frames"},
        {48000, 0, 2, 1792, -31, 448, "AC-3 frame-window contract requires exactly 1792 PCM frames"},
        {48000, 3, 0, 1792, -31, 448, "AC-3 frame-window supports mono/stereo/canonical 5.1"},
        {48000, 6, 0, 1792, -31, 448, "6-channel frame-window requires canonical 5.1 layout"},
        {48000, 2, 2, 1792, 0, 448, "dialnorm must be -31..-1 dB"},
        {48000, 2, 2, 1792, -31, 450,
         "Unsupported AC-3 bitrate at 48 kHz (legal values: "
         "32,40,48,56,64,80,96,112,128,160,192,224,256,320,384,448,512,576,640 kbps)"},
    };
    for (const Case& c : cases) {
        PcmAudio window;
        window.sample_rate = c.rate;
        window.channels = c.channels;
        window.layout = c.layout;
        window.samples.assign(c.frames * c.channels, 0.1f);
        Ac3EncoderOptions options = options_at(c.kbps);
        options.dialnorm_db = c.dialnorm;
        expect_throw_message<std::runtime_error>([&] { encode_frame_window(window, options); }, c.message);
    }
    expect_throw_message<std::runtime_error>(
        [] { encode_frame(test_audio(2, 100), 0, 448, -31, 3, true, true, true, true, true); },
        "non-silent milestone currently supports mono/stereo/canonical 5.1 only");
}

// Packing at every coarse offset: the counting probe agrees with the full
// pack, every packed frame has the exact size and valid CRC words, and the
// fit takes the largest offset that fits.
TEST(Ac3SnrFit, CountingProbesAgreeWithFullPacksAndTheFitTakesTheLargestOffset) {
    const PcmAudio audio = test_audio(2, 6000);
    std::array<BlockAnalysis, 6> blocks;
    for (int b = 0; b < 6; ++b) blocks[b] = analyse_block(audio, 6 + b, true, true);
    FramePlan plan = plan_bandwidth(blocks, 96, 2, false, CouplingPlan{});
    plan_frame_exponents(blocks, plan, 2, false, true, 96);
    const Ac3BitrateInfo rate = lookup_bitrate(96);
    int largest = -1;
    for (int csnr = 0; csnr < 64; csnr += 3) {
        const bool fits = frame_fits(blocks, plan, 96, -31, 2, static_cast<std::uint8_t>(csnr));
        try {
            const auto frame = pack_frame(blocks, plan, 96, -31, 2, static_cast<std::uint8_t>(csnr));
            EXPECT_TRUE(fits) << csnr;
            ASSERT_EQ(frame.size(), rate.frame_bytes);
            EXPECT_EQ(crc16_bits(frame, 16, crc1_region_end_bit(rate.frame_words) - 16, 0), 0);
            EXPECT_EQ(crc16_bits(frame, 16, 8 * frame.size() - 16, 0), 0);
            largest = csnr;
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(fits) << csnr;
            EXPECT_EQ(std::string(e.what()), "mantissa payload exceeds selected AC-3 frame size");
        }
    }
    ASSERT_GT(largest, 0);
    ASSERT_LT(largest, 63);
    const auto fitted = fit_snr_and_pack(blocks, plan, 96, -31, 2);
    bool matched = false;
    for (int csnr = largest; csnr < largest + 3 && csnr < 64; ++csnr) {
        if (frame_fits(blocks, plan, 96, -31, 2, static_cast<std::uint8_t>(csnr)) &&
            pack_frame(blocks, plan, 96, -31, 2, static_cast<std::uint8_t>(csnr)) == fitted) {
            matched = !frame_fits(blocks, plan, 96, -31, 2, static_cast<std::uint8_t>(csnr + 1));
        }
    }
    EXPECT_TRUE(matched);
}

// A noise burst 700 samples into frame 1 over a quiet tone, stereo.
PcmAudio burst_over_quiet_tone() {
    const std::size_t frames = 3 * 1536;
    std::vector<double> tone = two_tones(frames, 0.01, 440.0);
    const std::vector<double> burst = lowpassed_noise(frames, 0.7, 16000.0, 71);
    for (std::size_t n = 1536 + 700; n < frames; ++n) tone[n] += burst[n] * std::exp(-double(n - 2236) / 150.0);
    return make_audio({tone, tone}, kLayoutStereo);
}

// Frame 1's blocks analysed with block switching, each block after a
// switched one marked.
std::array<BlockAnalysis, 6> analysed_frame_1(const PcmAudio& audio) {
    std::array<BlockAnalysis, 6> blocks;
    for (std::uint32_t b = 0; b < 6; ++b) blocks[b] = analyse_block(audio, 6 + b, true, true);
    for (std::uint32_t b = 1; b < 6; ++b) blocks[b].after_short_block = blocks[b - 1].block_switch[0] != 0;
    return blocks;
}

// The blocks around an onset: a noise burst 700 samples into a frame over a
// quiet tone, coded with its short blocks. At each rate the fit keeps the
// offset the frame takes with every block alike, and gives the block with
// short transforms and the block after it the most steps finer (up to 5)
// that still fit there: one step more does not. A decoder reads each
// block's offset as the fit set it. (Measured: 1, 1, 0, 0 steps at 96, 192,
// 448 and 640 kbit/s; the burst is dear to code finer.)
TEST(Ac3SnrFit, BlocksAroundAnOnsetTakeTheMostStepsTheFrameHoldsAtItsOffset) {
    const PcmAudio audio = burst_over_quiet_tone();
    int stepped = 0;
    for (const std::uint32_t kbps : {96u, 192u, 448u, 640u}) {
        SCOPED_TRACE(kbps);
        std::array<BlockAnalysis, 6> blocks = analysed_frame_1(audio);
        ASSERT_NE(blocks[2].block_switch[0] + blocks[3].block_switch[0], 0);
        FramePlan plan = plan_bandwidth(blocks, kbps, 2, false, CouplingPlan{});
        plan_frame_exponents(blocks, plan, 2, false, true, kbps);
        const FittedFrame fitted = fit_snr(blocks, plan, kbps, -31, 2);
        const std::uint8_t c = fitted.csnroffst, steps = fitted.onset_finer_steps;
        ASSERT_LT(c, 63);
        EXPECT_TRUE(frame_fits(blocks, plan, kbps, -31, 2, c, 0));
        EXPECT_FALSE(frame_fits(blocks, plan, kbps, -31, 2, c + 1, 0));
        ASSERT_LE(steps, 5);
        EXPECT_TRUE(frame_fits(blocks, plan, kbps, -31, 2, c, steps));
        if (steps < 5) {
            EXPECT_FALSE(frame_fits(blocks, plan, kbps, -31, 2, c, steps + 1));
        }
        EXPECT_EQ(pack_frame(blocks, plan, kbps, -31, 2, c, steps), fitted.bytes);
        const test::Ac3FrameRead read = test::read_ac3_frame(fitted.bytes);
        for (std::uint32_t b = 0; b < 6; ++b) {
            const bool near_onset = blocks[b].block_switch[0] != 0 || blocks[b].after_short_block;
            EXPECT_EQ(read.blocks[b].csnroffst, c + (near_onset ? steps : 0)) << "block " << b;
        }
        std::printf("%u kbit/s: offset %u, blocks around the onset %u steps finer\n", kbps, c, steps);
        stepped += steps > 0;
    }
    EXPECT_GE(stepped, 2);
}

// The fit's choice without the pack, then packed at those offsets with the
// fit's own allocation, gives the bytes the fit packs itself, both ways the
// onset comes by its steps.
TEST(Ac3SnrFit, OffsetsFittedAlonePackToTheFittedFrame) {
    const PcmAudio audio = burst_over_quiet_tone();
    for (const std::uint32_t kbps : {96u, 192u, 448u, 640u}) {
        for (const OnsetSteps onset_steps : {OnsetSteps::from_unused_bits, OnsetSteps::paid_by_the_frame}) {
            SCOPED_TRACE(kbps);
            std::array<BlockAnalysis, 6> blocks = analysed_frame_1(audio);
            FramePlan plan = plan_bandwidth(blocks, kbps, 2, false, CouplingPlan{});
            plan.as_loud_as_onset[0] = onset_steps == OnsetSteps::paid_by_the_frame;
            plan_frame_exponents(blocks, plan, 2, false, true, kbps);
            const FittedFrame fitted = fit_snr(blocks, plan, kbps, -31, 2, onset_steps);
            FrameAllocation allocation(blocks, plan, 2, false);
            const std::optional<SnrOffsets> offsets =
                fit_snr_offsets(blocks, plan, kbps, -31, 2, allocation, onset_steps);
            ASSERT_TRUE(offsets.has_value());
            EXPECT_EQ(offsets->csnroffst, fitted.csnroffst);
            EXPECT_EQ(offsets->onset_finer_steps, fitted.onset_finer_steps);
            EXPECT_EQ(pack_frame(blocks, plan, kbps, -31, 2, offsets->csnroffst, offsets->onset_finer_steps, allocation),
                      fitted.bytes);
        }
    }
}

// Where the frame pays for its onset, the blocks around it and a block
// marked as loud as it hold 5 steps more while the offset is fitted: the
// offset is the largest that fits with those 5, the unused bits then add up
// to 5 more, and the other blocks code at the offset.
TEST(Ac3SnrFit, AnOnsetPaidByTheFrameTakesFiveStepsBeforeItsOffsetIsFitted) {
    const PcmAudio audio = burst_over_quiet_tone();
    for (const std::uint32_t kbps : {96u, 192u, 448u, 640u}) {
        SCOPED_TRACE(kbps);
        std::array<BlockAnalysis, 6> blocks = analysed_frame_1(audio);
        FramePlan plan = plan_bandwidth(blocks, kbps, 2, false, CouplingPlan{});
        plan.as_loud_as_onset[0] = true;
        plan_frame_exponents(blocks, plan, 2, false, true, kbps);
        const FittedFrame fitted = fit_snr(blocks, plan, kbps, -31, 2, OnsetSteps::paid_by_the_frame);
        const std::uint8_t c = fitted.csnroffst, steps = fitted.onset_finer_steps;
        ASSERT_GE(steps, 5);
        ASSERT_LE(steps, 10);
        EXPECT_TRUE(frame_fits(blocks, plan, kbps, -31, 2, c, steps));
        if (c < 63) {
            EXPECT_FALSE(frame_fits(blocks, plan, kbps, -31, 2, c + 1, 5));
        }
        if (steps < 10) {
            EXPECT_FALSE(frame_fits(blocks, plan, kbps, -31, 2, c, steps + 1));
        }
        EXPECT_LE(c, fit_snr(blocks, plan, kbps, -31, 2).csnroffst);
        EXPECT_EQ(pack_frame(blocks, plan, kbps, -31, 2, c, steps), fitted.bytes);
        const test::Ac3FrameRead read = test::read_ac3_frame(fitted.bytes);
        for (std::uint32_t b = 0; b < 6; ++b) {
            const bool finer = b == 0 || blocks[b].block_switch[0] != 0 || blocks[b].after_short_block;
            EXPECT_EQ(read.blocks[b].csnroffst, finer ? std::min(63, c + steps) : c) << "block " << b;
        }
        std::printf("%u kbit/s: offset %u, blocks around the onset %u steps finer\n", kbps, c, steps);
    }
}

}  // namespace
}  // namespace tq::ac3::testing
