// The multichannel Core frame: the per-channel analyzer, the LFE at LFF 2,
// the frame writer's checks and what a decoder reads back from its frames,
// and the run statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/band_allocation/adaptive_allocation.h"
#include "dts/bitstream/core_frame.h"
#include "dts/bitstream/core_frame_serializer.h"
#include "dts/input/channel_layout.h"
#include "dts/multichannel/lfe_quantizer.h"
#include "dts/multichannel/multichannel_analyzer.h"
#include "dts/multichannel/multichannel_frame_writer.h"
#include "dts/multichannel/multichannel_report.h"
#include "dts/multichannel/multichannel_run_stats.h"
#include "dts/qmf/qmf_analysis_bank.h"
#include "dts/quant/scale_factor_tables.h"
#include "testing/dts_core_reader.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;
using tq::testing::expect_throw_message;

// Turns an entry of the 7-bit scale factor table into a sample-domain scale: scale =
// kScaleFactors7Bit[index] x 2^-23. The halfway-rounding test below uses index 0, where the entry
// is taken as 1, giving a scale of 2^-23.
constexpr double kTwoPowMinus23 = 1.0 / 8388608.0;

// Every layout channel its own noise, `frames` x 1024 samples.
std::vector<std::vector<double>> noise_channels(const ChannelLayout& layout, std::size_t samples,
                                                std::uint64_t seed) {
    // Gives each layout channel, the LFE included, white noise of its own level and seed: channel
    // c gets amplitude 0.3 + 0.05c and seed + c. For a six-channel layout that runs from 0.3 up to
    // 0.55, so no two channels hold the same signal.
    std::vector<std::vector<double>> out;
    for (std::uint32_t c = 0; c < layout.channels; ++c)
        out.push_back(tq::testing::white_noise(samples, 0.3 + 0.05 * c, seed + c));
    return out;
}

// ---- LFE ---------------------------------------------------------------

TEST(LfeQuantizer, SilenceCodesAsZeroWithScaleIndexZero) {
    // Starting with a stale scale index of 77 shows that the quantizer overwrites the index and
    // does not keep it. Each of the four subframe indices is checked.
    const std::vector<double> lfe(1024, 0.0);
    CoreSubframe subframe;
    subframe.lfe_scale_index = 77;
    for (std::uint32_t k = 0; k < 4; ++k) {
        quantize_lfe_subframe(subframe, lfe.data(), k);
        EXPECT_EQ(subframe.lfe_scale_index, 0);
        EXPECT_EQ(subframe.lfe_codes, std::vector<std::uint8_t>(4, 0));
    }
}

// Only samples 256k + 64j count (1.0 everywhere else must not move the
// scale); each code is the sample over the step, to nearest, and the
// subframe's peak lands within -127..127 at the smallest scale that fits.
TEST(LfeQuantizer, DecimatesScalesAndRounds) {
    // Each case gives the four decimated samples of one subframe, at positions 256k + 64j for j =
    // 0..3.
    struct Case {
        double samples[4];
    };
    const Case cases[] = {
        {{1.0, -1.0, 0.5, 0.0}},        // full scale
        {{-0.25, 0.125, 0.01, -0.2}},
        {{1e-7, 0.0, -3e-8, 0.0}},      // near the bottom of the table
        {{0.003, -0.0029, 0.001, 0.0}},
    };
    for (std::uint32_t k = 0; k < 4; ++k) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "subframe " << k << ", first sample " << c.samples[0]);
            // Every other sample is 1.0. If the quantizer read any position besides the four
            // decimated ones, the scale would be pushed up to full scale and the checks below
            // would fail.
            std::vector<double> lfe(1024, 1.0);
            double peak = 0.0;
            for (int j = 0; j < 4; ++j) {
                lfe[256 * k + 64 * j] = c.samples[j];
                peak = std::max(peak, std::fabs(c.samples[j]));
            }
            CoreSubframe subframe;
            quantize_lfe_subframe(subframe, lfe.data(), k);
            const std::uint8_t index = subframe.lfe_scale_index;
            ASSERT_LE(index, kMaxScaleIndex7Bit);
            // The chosen scale must be the smallest one that fits. A peak fits when peak / 4.445
            // <= scale, because 127 codes x 0.035 step per scale unit = 4.445 scale units. A
            // full-scale peak of 1.0 therefore needs a scale of at least 0.225.
            const double scale = kScaleFactors7Bit[index] * kTwoPowMinus23;
            EXPECT_LE(peak / 4.445, scale);
            if (index > 0) {
                // The next smaller table entry must be too small for the peak, which proves the
                // index is the smallest that fits.
                EXPECT_GT(peak / 4.445, kScaleFactors7Bit[index - 1] * kTwoPowMinus23);
            }
            const double step = scale * 0.035;
            ASSERT_EQ(subframe.lfe_codes.size(), 4u);
            int largest = 0;
            for (int j = 0; j < 4; ++j) {
                // The codes are stored as bytes. Reading them as int8 recovers signed codes in
                // -127..127.
                const int code = static_cast<std::int8_t>(subframe.lfe_codes[j]);
                // Round to nearest means each code lands within half a step of its sample. The
                // 1e-12 slack absorbs floating-point error in the step.
                EXPECT_LE(std::fabs(code * step - c.samples[j]), step / 2 * (1 + 1e-12)) << "code " << j;
                largest = std::max(largest, std::abs(code));
            }
            EXPECT_LE(largest, 127);
            if (index > 0) {
                EXPECT_GE(largest, 111);  // one 1.1 dB scale step below 127 at most
            }
        }
    }
}

TEST(LfeQuantizer, RoundsHalfwayCodesToEven) {
    // Scale index 0 (S = 1): the step is 0.035 x 2^-23; samples of 2.5 and
    // -1.5 steps round to 2 and -2, and the peak (2.5 steps) fits index 0.
    const double step = kTwoPowMinus23 * 0.035;
    std::vector<double> lfe(1024, 0.0);
    lfe[0] = 2.5 * step;
    lfe[64] = -1.5 * step;
    // Half a step rounds to the even code 0, not to 1. This is the third halfway case, next to 2.5
    // going to 2 and -1.5 going to -2.
    lfe[128] = 0.5 * step;
    CoreSubframe subframe;
    quantize_lfe_subframe(subframe, lfe.data(), 0);
    EXPECT_EQ(subframe.lfe_scale_index, 0);
    EXPECT_EQ(static_cast<std::int8_t>(subframe.lfe_codes[0]), 2);
    EXPECT_EQ(static_cast<std::int8_t>(subframe.lfe_codes[1]), -2);
    EXPECT_EQ(static_cast<std::int8_t>(subframe.lfe_codes[2]), 0);
}

// A null PCM pointer and a subframe index of 4 or more are both refused with
// std::invalid_argument, each with its own message.
TEST(LfeQuantizer, RefusesNullInputAndSubframeIndexPastThree) {
    const std::vector<double> lfe(1024, 0.0);
    CoreSubframe subframe;
    expect_throw_message<std::invalid_argument>([&] { quantize_lfe_subframe(subframe, nullptr, 0); }, "null LFE PCM");
    expect_throw_message<std::invalid_argument>([&] { quantize_lfe_subframe(subframe, lfe.data(), 4); },
                                                "LFE subframe index out of range");
}

// ---- Analyzer ------------------------------------------------------------

// One bank per primary channel, in Core order, each the same analysis a lone
// bank gives that channel, history carried across frames.
TEST(MultichannelAnalyzer, AnalysesEachPrimaryChannelWithItsOwnBank) {
    // The indices are the input channels that are expected to get a bank, in Core order. For 5.1
    // they are 0..4, so the sixth input channel (index 5) gets no bank.
    struct Case {
        const ChannelLayout& layout;
        std::vector<std::uint32_t> indices;
    };
    const Case cases[] = {{layout_3_0(), {0, 1, 2}}, {layout_4_0(), {0, 1, 2, 3}}, {layout_5_1(), {0, 1, 2, 3, 4}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout.name));
        MultichannelAnalyzer analyzer(c.layout);
        EXPECT_EQ(analyzer.channel_indices(), c.indices);
        const auto input = noise_channels(c.layout, 2048, 5);
        // There is one reference bank per primary channel. Each is reused for both frames, so its
        // filter history builds up the same way the analyzer's does.
        std::vector<QmfAnalysisBank> lone(c.indices.size());
        // Two frames are run so that the comparison also covers history carried over the frame
        // boundary, not only a cold start.
        for (std::size_t frame = 0; frame < 2; ++frame) {
            std::vector<std::vector<double>> block;
            for (const auto& channel : input)
                block.emplace_back(channel.begin() + 1024 * frame, channel.begin() + 1024 * (frame + 1));
            const auto blocks = analyzer.analyze_frame(block);
            ASSERT_EQ(blocks.size(), c.indices.size());
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                SubbandBlock expected;
                // Bank b must match a lone bank run on input channel indices[b]. The analyzer's
                // output is matched to input channels through channel_indices().
                lone[b].analyze_channel_frame(block[c.indices[b]].data(), expected);
                EXPECT_EQ(blocks[b], expected) << "frame " << frame << ", bank " << b;
            }
        }
    }
}

TEST(MultichannelAnalyzer, RefusesBadLayoutsAndInput) {
    // Turning the left speaker of 5.1 into an LFE gives a layout with two LFEs. That layout, like
    // a default-built ChannelLayout, is refused as invalid.
    ChannelLayout two_lfe = layout_5_1();
    two_lfe.speakers[0] = kSpeakerLfe;
    expect_throw_message<std::invalid_argument>([&] { MultichannelAnalyzer a(two_lfe); },
                                                "invalid multichannel layout");
    expect_throw_message<std::invalid_argument>([] { MultichannelAnalyzer a(ChannelLayout{}); },
                                                "invalid multichannel layout");

    MultichannelAnalyzer analyzer(layout_5_0());
    auto five = noise_channels(layout_5_0(), 1024, 1);
    auto four = five;
    four.pop_back();
    expect_throw_message<std::invalid_argument>([&] { analyzer.analyze_frame(four); },
                                                "PCM channel count does not match layout");
    // One channel short by a single sample is enough to refuse the whole frame.
    five[3].resize(1023);
    expect_throw_message<std::invalid_argument>([&] { analyzer.analyze_frame(five); },
                                                "each PCM channel requires at least 1024 samples");
    five[3].resize(1500, 0.0);  // longer is fine: the first 1024 are read
    EXPECT_EQ(analyzer.analyze_frame(five).size(), 5u);
}

// ---- Frame writer ----------------------------------------------------------

struct FrameInput {
    // The analyzer's subbands for the primary channels. The LFE does not go through the analyzer
    // and travels separately as raw PCM.
    std::vector<SubbandBlock> blocks;
    std::vector<double> lfe;  // empty without LFE
    // Returns nullptr for a layout without LFE. The writer requires null for such layouts and
    // non-null for LFE layouts, as the refusal cases show.
    const double* lfe_pointer() const { return lfe.empty() ? nullptr : lfe.data(); }
};

// Analyzes one 1024-sample frame of per-channel noise. For LFE layouts, the LFE PCM is a separate
// 40 Hz sine of amplitude 0.6 at 48 kHz.
FrameInput frame_input(const ChannelLayout& layout, std::uint64_t seed) {
    const auto channels = noise_channels(layout, 1024, seed);
    MultichannelAnalyzer analyzer(layout);
    FrameInput in;
    in.blocks = analyzer.analyze_frame(channels);
    if (layout.has_lfe) {
        in.lfe = tq::testing::sine(40.0, 48000.0, 1024, 0.6);
    }
    return in;
}

// What a decoder walks: the header's fields, every subframe's side
// information and codes to DSYNC, the LFE bytes, and zeros to the frame's
// end; the coded-band count is what the stream holds.
TEST(MultichannelFrameWriter, FramesReadBackAsWritten) {
    struct Case {
        const ChannelLayout& layout;
        std::uint32_t rate, bit_rate;
        std::uint16_t target;
        std::uint32_t sfreq, rate_code;
    };
    // Each target is the constant-bitrate frame size bit_rate x 1024 / (8 x rate). For example,
    // 1152000 x 1024 / 384000 = 3072, 1024000 x 1024 / 352800 = 2972.2, which gives 2972, and
    // 768000 x 1024 / 352800 = 2229.1, which gives 2229. The sfreq code is 13 at 48 kHz and 8 at
    // 44.1 kHz.
    const Case cases[] = {
        {layout_3_0(), 48000, 768000, 2048, 13, 15},  {layout_4_0(), 44100, 1024000, 2972, 8, 17},
        {layout_5_0(), 48000, 1152000, 3072, 13, 18}, {layout_5_1(), 48000, 1411200, 3764, 13, 22},
        {layout_5_1(), 44100, 768000, 2229, 8, 15},
    };
    const AdaptiveTuning tuning = multichannel_adaptive_tuning();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.layout.name << " at " << c.rate << " Hz, " << c.bit_rate);
        const FrameInput in = frame_input(c.layout, 11);
        MultichannelFrame written;
        written.core.DIALNORM = 9;  // a stale field must not survive the reset
        write_multichannel_frame(written, in.blocks, c.layout, in.lfe_pointer(), c.rate, c.bit_rate, c.target,
                                 tuning);
        const DtsCoreFrame& frame = written.core;
        // The serialized frame is exactly the target size, padding included.
        ASSERT_EQ(frame.frame_bytes.size(), c.target);

        // Parses the bytes the way a decoder would, independently of the writer's in-memory frame.
        const auto read = tq::testing::read_dts_core_frame(frame.frame_bytes);
        const auto& h = read.header;
        EXPECT_EQ(h.frame_bytes(), c.target);
        EXPECT_EQ(h.ftype, 1u);
        EXPECT_EQ(h.short_field, 31u);
        EXPECT_EQ(h.cpf, 0u);
        EXPECT_EQ(h.nblks, 31u);
        EXPECT_EQ(h.amode, c.layout.amode);
        EXPECT_EQ(h.sfreq, c.sfreq);
        EXPECT_EQ(h.rate, c.rate_code);
        EXPECT_EQ(h.lff, c.layout.has_lfe ? 2u : 0u);
        EXPECT_EQ(h.hflag, 0u);
        EXPECT_EQ(h.filts, 1u);
        EXPECT_EQ(h.vernum, 7u);
        EXPECT_EQ(h.pcmr, 6u);
        EXPECT_EQ(h.dialnorm, 0u);
        EXPECT_EQ(read.primary.channels, primary_channel_count(c.layout));
        EXPECT_EQ(read.primary.subframes, 4u);
        // The reader must stop at exactly the bit count the writer recorded, and everything after
        // that point must be zero.
        EXPECT_TRUE(read.zero_after_payload);
        EXPECT_EQ(read.payload_end_bit, frame.bit_count);

        // Counts the bands that have a nonzero allocation, across every channel and all four
        // subframes. The total must equal the allocator's coded_bands.
        std::uint32_t coded = 0;
        ASSERT_EQ(read.subframes.size(), 4u);
        for (std::size_t s = 0; s < 4; ++s) {
            const auto& sub = read.subframes[s];
            for (const auto& channel : sub.abits) coded += static_cast<std::uint32_t>(std::count_if(
                                                      channel.begin(), channel.end(), [](auto a) { return a > 0; }));
            if (c.layout.has_lfe) {
                ASSERT_EQ(sub.lfe_codes.size(), 4u);
                const auto& written = frame.payload.subframes[s];
                EXPECT_EQ(sub.lfe_scale, written.lfe_scale_index);
                for (std::size_t j = 0; j < 4; ++j)
                    EXPECT_EQ(sub.lfe_codes[j], static_cast<std::int8_t>(written.lfe_codes[j]));
                // Re-quantizing the LFE PCM directly for the same subframe must give the codes
                // that were written. This shows the writer codes the LFE with
                // quantize_lfe_subframe on the very same samples.
                CoreSubframe expected;
                quantize_lfe_subframe(expected, in.lfe.data(), static_cast<std::uint32_t>(s));
                EXPECT_EQ(written.lfe_codes, expected.lfe_codes);
            } else {
                EXPECT_TRUE(sub.lfe_codes.empty());
            }
        }
        EXPECT_EQ(coded, written.allocation.coded_bands);
        EXPECT_GT(coded, 0u);
        // The budget the allocator had: everything but the header and the LFE.
        EXPECT_EQ(written.allocation.budget_bits, 8u * c.target - 104u - (c.layout.has_lfe ? 160u : 0u));
    }
}

TEST(MultichannelFrameWriter, RefusesRequestsItCannotWrite) {
    const AdaptiveTuning tuning = multichannel_adaptive_tuning();
    const FrameInput five_one = frame_input(layout_5_1(), 3);
    const FrameInput five = frame_input(layout_5_0(), 3);
    ChannelLayout amode_seven = layout_3_0();
    // The writer rejects AMODE 7 even though the layout has three primary channels, because the
    // AMODE itself is not one it codes.
    amode_seven.amode = 7;  // three primary channels, but not an arrangement this writer codes
    ChannelLayout bad = layout_5_1();
    // A 5.1 speaker list with has_lfe cleared is inconsistent, so the writer treats it as an
    // invalid layout.
    bad.has_lfe = 0;

    struct Case {
        const char* what;
        const std::vector<SubbandBlock>* blocks;
        const ChannelLayout* layout;
        const double* lfe;
        std::uint32_t rate;
        std::uint16_t target;
        bool runtime;  // std::runtime_error, else std::invalid_argument
        const char* message;
    };
    const double* lfe = five_one.lfe_pointer();
    const std::vector<SubbandBlock> two(five_one.blocks.begin(), five_one.blocks.begin() + 2);
    const std::vector<SubbandBlock> three(five_one.blocks.begin(), five_one.blocks.begin() + 3);
    // The three size cases follow the budget formula checked in FramesReadBackAsWritten. For 5.1,
    // 33 bytes = 264 bits, exactly the 104 header bits plus 160 LFE bits, so nothing is left and
    // the frame is too small. For 5.0, 13 bytes = 104 bits, the header alone. At 34 bytes, 8 bits
    // remain, which is too few for the side information.
    const Case cases[] = {
        {"invalid layout", &five_one.blocks, &bad, lfe, 48000, 2048, false, "invalid multichannel layout"},
        {"stereo", &two, &layout_2_0(), nullptr, 48000, 2048, false, "generic multichannel writer excludes stereo"},
        {"32 kHz", &five_one.blocks, &layout_5_1(), lfe, 32000, 2048, false,
         "multichannel writer supports 44.1/48 kHz"},
        {"block count", &three, &layout_5_1(), lfe, 48000, 2048, false,
         "primary channel count does not match layout"},
        {"LFE missing", &five_one.blocks, &layout_5_1(), nullptr, 48000, 2048, false, "LFE layout requires LFE PCM"},
        {"LFE extra", &five.blocks, &layout_5_0(), lfe, 48000, 2048, false, "non-LFE layout must not supply LFE PCM"},
        {"AMODE 7", &three, &amode_seven, nullptr, 48000, 2048, false, "unsupported public multichannel AMODE"},
        {"33 bytes of 5.1", &five_one.blocks, &layout_5_1(), lfe, 48000, 33, true,
         "multichannel target frame too small"},
        {"13 bytes of 5.0", &five.blocks, &layout_5_0(), nullptr, 48000, 13, true,
         "multichannel target frame too small"},
        {"34 bytes of 5.1", &five_one.blocks, &layout_5_1(), lfe, 48000, 34, true,
         "target payload budget is smaller than DTS side information"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MultichannelFrame frame;
        // Every case uses a bit rate of 768000. Only the sample rate, the target, the blocks, the
        // layout and the LFE pointer differ between cases.
        const auto call = [&] {
            write_multichannel_frame(frame, *c.blocks, *c.layout, c.lfe, c.rate, 768000, c.target, tuning);
        };
        // The size failures throw std::runtime_error. Argument and layout errors throw
        // std::invalid_argument.
        if (c.runtime) {
            expect_throw_message<std::runtime_error>(call, c.message);
        } else {
            expect_throw_message<std::invalid_argument>(call, c.message);
        }
    }
}

TEST(MultichannelFrameWriter, SerializerRefusesPayloadPastTarget) {
    const FrameInput in = frame_input(layout_5_1(), 8);
    MultichannelFrame written;
    write_multichannel_frame(written, in.blocks, layout_5_1(), in.lfe_pointer(), 48000, 768000, 2048,
                             multichannel_adaptive_tuning());
    DtsCoreFrame& frame = written.core;
    const auto before = frame.frame_bytes;
    // The payload was laid out for 2048 bytes, so it no longer fits a 2047-byte frame and
    // serializing must throw.
    frame.FSIZE = 2047;
    expect_throw_message<std::runtime_error>(
        [&] { serialize_core_frame(frame, 2047, kMultichannelOverflowMessage); },
        "5.1 DTS Core payload exceeds target frame");
    // A failed serialization leaves the previously written bytes untouched.
    EXPECT_EQ(frame.frame_bytes, before);
    // One byte more than the payload needs: the same bits, zero-filled.
    frame.FSIZE = 2049;
    serialize_core_frame(frame, 2049, kMultichannelOverflowMessage);
    ASSERT_EQ(frame.frame_bytes.size(), 2049u);
    EXPECT_EQ(frame.frame_bytes[2048], 0);
}

// ---- Run statistics and report -------------------------------------------

// The band sum of a long run passes 2^32 without wrapping (about 6.7 million
// frames of a fully coded 5.1 stream, some two days of audio).
TEST(MultichannelRunStats, BandSumKeepsCountingPastThirtyTwoBits) {
    // The sum starts 100 below 2^32 - 1, so adding 640 bands reaches 2^32 - 1 + 540. A 32-bit
    // counter would wrap at that point.
    MultichannelRunStats stats;
    stats.active_band_sum = std::numeric_limits<std::uint32_t>::max() - 100;
    // The preset frame count affects only the average: (2^32 + 539) / 6710887 is about 640.00,
    // since 6710887 x 640 = 2^32 + 384. The min and max come from the one recorded frame.
    stats.frames = 6710886;
    MultichannelFrame frame;
    frame.core.frame_bytes.assign(2048, 0);
    frame.allocation.coded_bands = 640;
    stats.record_frame(frame);
    EXPECT_EQ(stats.active_band_sum, std::uint64_t{0xFFFFFFFF} + 540);
    EXPECT_EQ(stats.frames, 6710887u);
    EXPECT_EQ(stats.active_band_min, 640u);
    EXPECT_EQ(stats.active_band_max, 640u);
    EXPECT_NEAR(stats.average_active_bands(), 640.0, 0.01);

    std::ostringstream report;
    // The band line prints the min and max as integers and the average with two decimals.
    print_multichannel_report(report, "48000 Hz, 5.1, 1 samples/channel (FLAC)", 768000, 48000, layout_5_1(), stats,
                              0);
    EXPECT_NE(report.str().find("Active band-groups min/avg/max: 640/640.00/640\n"), std::string::npos)
        << report.str();
}

TEST(MultichannelReport, LinesOfARunAndOfAnEmptyRun) {
    MultichannelRunStats stats;
    // Three frames of 3763, 3764 and 3763 bytes hold 11290 bytes = 90320 bits over 3 x 1024 /
    // 48000 = 0.064 s, giving 1411250 bit/s. Their band counts of 299, 300 and 299 average to
    // 299.33.
    for (const std::uint16_t bytes : {3763, 3764, 3763}) {
        MultichannelFrame frame;
        frame.core.frame_bytes.assign(bytes, 0);
        frame.allocation.coded_bands = bytes == 3764 ? 300 : 299;
        stats.record_frame(frame);
    }
    std::ostringstream out;
    // The 972 samples of padding come from the input length: three 1024-sample frames hold 3072
    // samples, and 3072 - 2100 = 972.
    print_multichannel_report(out,
                              multichannel_stream_input_text(48000, "s24le", layout_5_1(), 2100,
                                                             "WAVEFORMATEXTENSIBLE"),
                              1411200, 48000, layout_5_1(), stats, 972);
    EXPECT_EQ(out.str(),
              "TQ-DTS 1.0.1.0 - Quillmoor DTS Core Audio Encoder\n"
              "Input: 48000 Hz, s24le, 5.1, 2100 samples/channel (WAVEFORMATEXTENSIBLE)\n"
              "Output: 1411200 bit/s nominal, 3763-3764 bytes/frame, 3 DTS frames\n"
              "Path: adaptive multichannel Core (AMODE 9 + LFF2)\n"
              "Realized average bitrate: 1411250.00 bit/s\n"
              "Active band-groups min/avg/max: 299/299.33/300\n"
              "Final frame zero-padded by 972 samples/channel\n");

    // A run with no frames prints only the header, input, output and path lines, with 0
    // bytes/frame. The 4.0 path line names only AMODE 8, with no "+ LFF2".
    std::ostringstream empty;
    print_multichannel_report(empty, multichannel_memory_input_text(44100, layout_4_0(), 0, "FLAC"), 768000, 44100,
                              layout_4_0(), MultichannelRunStats{}, 0);
    EXPECT_EQ(empty.str(),
              "TQ-DTS 1.0.1.0 - Quillmoor DTS Core Audio Encoder\n"
              "Input: 44100 Hz, 4.0, 0 samples/channel (FLAC)\n"
              "Output: 768000 bit/s nominal, 0 bytes/frame, 0 DTS frames\n"
              "Path: adaptive multichannel Core (AMODE 8)\n");
}

}  // namespace
