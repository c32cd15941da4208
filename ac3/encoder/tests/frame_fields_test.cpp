// The encoder's frames read back by the independent reader: for every block
// and channel, what a decoder reads (block switch, exponent strategy, coded
// end, exponents, mantissas from its own run of the standard's allocation)
// against what the standard and the signal require.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <cmath>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/encoder/frame_encoder.h"
#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/testing/ac3_frame_reader.h"
#include "testing/music_signal.h"
#include "testing/signals.h"

namespace tq::ac3::testing {
namespace {

// The size of one quantiser step of a mantissa with this bap.
double mantissa_step(std::uint8_t bap) {
    static const int levels[6] = {0, 3, 5, 7, 11, 15};
    if (bap <= 5) return 2.0 / levels[bap];
    const int bits = bap <= 13 ? bap - 1 : (bap == 14 ? 14 : 16);
    return std::ldexp(1.0, 1 - bits);
}

// Frame `frame` of the audio as the encoder writes it, checked field by
// field against what the standard and the signal require rather than
// against the encoder's own plan: one transform for all channels, the
// detectors' choice wherever the frame switches; new exponents wherever a
// channel's transform changes (runs never mix long and short blocks); short
// runs in D45, and runs that start right after a block with short
// transforms, up to coefficient 253 where the rate gives each channel its
// full bandwidth (144 kbit/s a channel), up to the rate's cap `cap` where it
// gives each channel 48 kbit/s or less, and in between all of a frame's to
// one of the two (the encoder's choice, onset by onset); other long runs up
// to the cap (exactly there for a full-band signal); every decoded exponent
// at most the
// coefficient's own, so no mantissa leaves -1..1; and every mantissa within
// one quantiser step of the coefficient (rematrixed by the flags read).
// Returns whether the frame holds short blocks; `short_end_read`, where
// given, takes the end its short runs were read at.
bool expect_frame_fields(const PcmAudio& audio, std::uint64_t frame, std::uint32_t kbps, std::uint32_t cap,
                         bool full_band, const std::string& name, std::uint32_t* short_end_read = nullptr) {
    const std::uint32_t channels = audio.channels;
    const std::uint32_t fbw = channels == 6 ? 5 : channels;
    const std::vector<std::uint8_t> bytes = encode_frame(audio, frame, kbps, -31, channels, true, true, true, true, true);
    const test::Ac3FrameRead read = test::read_ac3_frame(bytes);
    EXPECT_EQ(read.frame_bytes, bytes.size()) << name;
    EXPECT_EQ(read.nfchans, fbw) << name;
    EXPECT_TRUE(read.padding_is_zero) << name;
    if (read.nfchans != fbw) return false;
    bool switched = false;
    for (const test::Ac3BlockRead& block : read.blocks) {
        for (std::uint32_t ch = 0; ch < read.nfchans; ++ch) switched = switched || block.channels[ch].blksw != 0;
    }
    std::uint32_t short_end = kbps >= 144 * fbw ? 253u : cap;
    if (kbps > 48 * fbw && kbps < 144 * fbw) {
        for (const test::Ac3BlockRead& block : read.blocks) {
            for (std::uint32_t ch = 0; ch < fbw; ++ch) {
                if (block.channels[ch].blksw != 0 && block.channels[ch].expstr != 0) short_end = block.channels[ch].end;
            }
        }
        EXPECT_TRUE(short_end == cap || short_end == 253u) << name << ": short runs end at " << short_end;
    }
    if (short_end_read != nullptr) *short_end_read = short_end;

    // The blocks as analysed: with the detectors when the frame switches, a
    // transient in any channel switching all of its block's channels.
    std::array<BlockAnalysis, 6> blocks;
    for (std::uint32_t b = 0; b < 6; ++b) {
        blocks[b] = analyse_block(audio, 6 * frame + b, switched, true);
        if (!has_short_transforms(blocks[b])) continue;
        for (std::uint32_t ch = 0; ch < fbw; ++ch) set_transform(blocks[b], audio, 6 * frame + b, ch, true);
    }
    for (std::uint32_t b = 0; b < 6; ++b) {
        const test::Ac3BlockRead& rb = read.blocks[b];
        std::vector<Coefficients256> target = blocks[b].coefficients;
        if (channels == 2) {
            const std::uint32_t bands[5] = {13, 25, 37, 61, 253};
            for (std::size_t band = 0; band < 4; ++band) {
                if (!rb.rematflg[band]) continue;
                for (std::uint32_t k = bands[band]; k < bands[band + 1]; ++k) {
                    const double l = target[0][k], r = target[1][k];
                    target[0][k] = (l + r) / 2;
                    target[1][k] = (l - r) / 2;
                }
            }
        }
        for (std::uint32_t ch = 0; ch < fbw; ++ch) {
            const test::Ac3ChannelRead& c = rb.channels[ch];
            const std::string where = name + " block " + std::to_string(b) + " channel " + std::to_string(ch);
            EXPECT_EQ(c.blksw, blocks[b].block_switch[ch]) << where;
            if (b == 0 || c.blksw != read.blocks[b - 1].channels[ch].blksw) {
                EXPECT_NE(c.expstr, 0) << where;
            }
            bool after_short_block = false;
            for (std::uint32_t other = 0; b > 0 && other < fbw; ++other) {
                after_short_block = after_short_block || read.blocks[b - 1].channels[other].blksw != 0;
            }
            if (c.expstr != 0) {
                if (c.blksw) {
                    EXPECT_EQ(c.expstr, 3) << where;
                    EXPECT_EQ(c.end, short_end) << where;
                } else if (after_short_block) {
                    EXPECT_EQ(c.end, short_end) << where;
                } else {
                    if (full_band) {
                        EXPECT_EQ(c.end, cap) << where;
                    }
                    EXPECT_LE(c.end, cap) << where;
                }
            }
            const Exponents256 own = extract_exponents(target[ch]);
            for (std::uint32_t k = 0; k < c.end && k < c.bap.size(); ++k) {
                const double scale = std::ldexp(1.0, -c.exponents[k]);
                const bool within = c.bap[k] == 0 ||
                                    std::fabs(c.mantissas[k] * scale - target[ch][k]) <= mantissa_step(c.bap[k]) * scale;
                if (c.exponents[k] > own[k] || !within) {
                    ADD_FAILURE() << where << " coefficient " << k << ": exponent " << int(c.exponents[k])
                                  << " (the coefficient's own " << int(own[k]) << "), mantissa " << c.mantissas[k]
                                  << " for " << target[ch][k] / scale;
                    return switched;
                }
            }
        }
    }
    return switched;
}

// A stereo frame where L's burst begins over a noise floor 86 dB below it
// (R, its floor alone, switched with it) at 192 and 384 kbit/s, the same
// with a click, a 5.1 frame at a snare hit at 448, and the frames before
// them, coded long. The stereo
// channels are full-band, coded to the rate's cap; the music's surrounds
// are not.
TEST(Ac3FrameFields, WhatADecoderReadsIsWhatTheStandardAndTheSignalRequire) {
    std::vector<std::vector<double>> stereo(2, std::vector<double>(16000, 0.0));
    const std::vector<double> noise = lowpassed_noise(16000, 0.6, 15000.0, 5);
    const std::vector<double> floor_l = tq::testing::white_noise(16000, 3e-5, 6);
    const std::vector<double> floor_r = tq::testing::white_noise(16000, 3e-5, 7);
    for (std::size_t n = 0; n < 16000; ++n) {
        stereo[0][n] = floor_l[n] + (n >= 9500 ? noise[n] * std::exp(-double(n - 9500) / 2000.0) : 0.0);
        stereo[1][n] = floor_r[n];
    }
    const PcmAudio two = make_audio(stereo, kLayoutStereo);
    EXPECT_FALSE(expect_frame_fields(two, 5, 192, 157, true, "stereo frame 5"));
    EXPECT_TRUE(expect_frame_fields(two, 6, 192, 157, true, "stereo frame 6"));
    EXPECT_TRUE(expect_frame_fields(two, 6, 384, 217, true, "stereo frame 6 at 384 kbit/s"));
    // A click instead (noise to 20 kHz, about 6 ms), 172 samples into block
    // 2 of frame 6: at 192 kbit/s its short runs are coded to the top, since
    // a quarter of it lies above the cap.
    const std::vector<double> click = lowpassed_noise(16000, 0.6, 20000.0, 8);
    for (std::size_t n = 0; n < 16000; ++n) {
        stereo[0][n] = floor_l[n] + (n >= 9900 ? click[n] * std::exp(-double(n - 9900) / 300.0) : 0.0);
    }
    std::uint32_t click_end = 0;
    EXPECT_TRUE(expect_frame_fields(make_audio(stereo, kLayoutStereo), 6, 192, 157, true, "click frame 6", &click_end));
    EXPECT_EQ(click_end, 253u);
    const std::vector<std::vector<double>> music = tq::testing::music_channels(48000.0, 6, 96768);
    const PcmAudio six = make_audio(music, kLayout51);
    EXPECT_FALSE(expect_frame_fields(six, 61, 448, 148, false, "5.1 frame 61"));
    EXPECT_TRUE(expect_frame_fields(six, 62, 448, 148, false, "5.1 frame 62"));
}

}  // namespace
}  // namespace tq::ac3::testing
