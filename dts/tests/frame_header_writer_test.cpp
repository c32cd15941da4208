// The Core frame header: fields, code tables and the order of its checks.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dts/bitstream/core_frame.h"
#include "dts/bitstream/frame_header_writer.h"
#include "testing/dts_core_reader.h"
#include "testing/expect_throw.h"

namespace {

using namespace tq::dts;
using tq::testing::expect_throw_message;

// Sets only FSIZE and FILTS; every other field keeps DtsCoreFrame's defaults, which the first test
// reads back as 48 kHz at 1411.2 kbit/s.
DtsCoreFrame stereo_frame(std::uint16_t bytes) {
    DtsCoreFrame f;
    f.FSIZE = bytes;
    f.FILTS = 1;
    return f;
}

TEST(FrameHeaderWriter, StereoFrameAt48kHzAnd1411kbits) {
    DtsCoreFrame f = stereo_frame(3763);
    f.HFLAG = 1;
    DtsBitWriter w;
    write_frame_header(w, f);
    ASSERT_EQ(w.bit_count, frame_header_bits::kTotal);
    // The header's kTotal bits fill 13 bytes.
    ASSERT_EQ(w.bytes.size(), 13u);
    // The four bytes of the DTS Core sync word.
    EXPECT_EQ(std::vector<std::uint8_t>(w.bytes.begin(), w.bytes.begin() + 4),
              (std::vector<std::uint8_t>{0x7F, 0xFE, 0x80, 0x01}));
    // Parses the bytes with a reader kept apart from the writer.
    const auto h = tq::testing::read_dts_core_header(w.bytes);
    EXPECT_EQ(h.ftype, 1u);
    EXPECT_EQ(h.short_field, 31u);
    EXPECT_EQ(h.cpf, 0u);
    EXPECT_EQ(h.nblks, 31u);
    // FSIZE is stored as the byte count minus one: 3763 reads back as 3762.
    EXPECT_EQ(h.fsize, 3762u);
    EXPECT_EQ(h.amode, 2u);
    // 13 is the code for 48000 in the rate table below, and 22 is the index of 1411200 in the
    // bit-rate table.
    EXPECT_EQ(h.sfreq, 13u);
    EXPECT_EQ(h.rate, 22u);
    // The fields are unsigned, so a zero sum proves each of them is zero.
    EXPECT_EQ(h.reserved + h.dynf + h.timef + h.auxf + h.hdcd + h.ext_audio_id + h.ext_audio + h.aspf + h.lff, 0u);
    EXPECT_EQ(h.hflag, 1u);
    EXPECT_EQ(h.filts, 1u);
    EXPECT_EQ(h.vernum, 7u);
    EXPECT_EQ(h.chist, 0u);
    // 6 is dts_pcm_resolution_code(24, 0).
    EXPECT_EQ(h.pcmr, 6u);
    EXPECT_EQ(h.sumf + h.sums + h.dialnorm, 0u);

    // FSIZE 3764 and the multichannel fields of a 5.1 frame at 44.1 kHz.
    f = stereo_frame(3764);
    f.AMODE = 9;
    f.LFF = 2;
    f.sample_rate = 44100;
    f.bit_rate = 768000;
    DtsBitWriter w2;
    write_frame_header(w2, f);
    const auto h2 = tq::testing::read_dts_core_header(w2.bytes);
    // 3764 is stored as 3763. Code 8 is 44100 and code 15 is 768000.
    EXPECT_EQ(h2.fsize, 3763u);
    EXPECT_EQ(h2.amode, 9u);
    EXPECT_EQ(h2.lff, 2u);
    EXPECT_EQ(h2.sfreq, 8u);
    EXPECT_EQ(h2.rate, 15u);
    EXPECT_EQ(h2.hflag, 0u);
}

TEST(FrameHeaderWriter, OneBitFlagsAreWrittenAsSet) {
    DtsCoreFrame f = stereo_frame(2048);
    // All eleven one-bit flags get values above 1. A sum of 11 means each reads back as exactly 1,
    // so any nonzero value is written as a set bit.
    f.FTYPE = 9;
    f.DYNF = 2;
    f.TIMEF = 3;
    f.AUXF = 4;
    f.HDCD = 5;
    f.EXT_AUDIO = 6;
    f.ASPF = 7;
    f.HFLAG = 8;
    f.FILTS = 200;
    f.SUMF = 10;
    f.SUMS = 11;
    DtsBitWriter w;
    write_frame_header(w, f);
    const auto h = tq::testing::read_dts_core_header(w.bytes);
    EXPECT_EQ(h.ftype + h.dynf + h.timef + h.auxf + h.hdcd + h.ext_audio + h.aspf + h.hflag + h.filts + h.sumf + h.sums,
              11u);
    // SHORT read back as 31 in the first test; 32 needs a sixth bit.
    f.SHORT = 32;  // multi-bit fields are not squeezed
    DtsBitWriter w2;
    expect_throw_message<std::invalid_argument>([&] { write_frame_header(w2, f); }, "value does not fit bit width");
}

TEST(FrameHeaderWriter, SampleRateBitRateAndResolutionCodes) {
    const std::pair<std::uint32_t, std::uint8_t> rates[] = {{8000, 1},  {16000, 2}, {32000, 3},  {11025, 6}, {22050, 7},
                                                            {44100, 8}, {12000, 11}, {24000, 12}, {48000, 13}};
    for (const auto& [rate, code] : rates) EXPECT_EQ(dts_sample_rate_code(rate), code) << rate;
    // 44000 and 88200 lie near supported rates but are not in the table.
    for (std::uint32_t rate : {0u, 96000u, 44000u, 88200u})
        expect_throw_message<std::invalid_argument>([&] { dts_sample_rate_code(rate); }, "unsupported DTS sample rate");

    const std::uint32_t bit_rates[] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,
                                       224000,  256000,  320000,  384000,  448000,  512000,  576000,
                                       640000,  768000,  960000,  1024000, 1152000, 1280000, 1344000,
                                       1408000, 1411200, 1472000, 1536000};
    // The array index is the code: 32000 gives 0 and 1536000 gives 24, 25 codes in all.
    for (std::uint8_t code = 0; code < std::size(bit_rates); ++code) EXPECT_EQ(dts_bit_rate_code(bit_rates[code]), code);
    // 1411000 and 1411201 bracket 1411200, so only the exact rate matches.
    for (std::uint32_t rate : {0u, 1411000u, 1411201u, 2048000u})
        expect_throw_message<std::invalid_argument>([&] { dts_bit_rate_code(rate); }, "unsupported DTS bitrate");

    EXPECT_EQ(dts_pcm_resolution_code(16, 0), 0);
    EXPECT_EQ(dts_pcm_resolution_code(16, 1), 1);
    EXPECT_EQ(dts_pcm_resolution_code(20, 0), 2);
    EXPECT_EQ(dts_pcm_resolution_code(20, 1), 3);
    EXPECT_EQ(dts_pcm_resolution_code(24, 0), 6);
    // For 24 bits a second argument of 1 gives 5, below the 6 of (24, 0), whereas for 16 and 20
    // bits it adds one.
    EXPECT_EQ(dts_pcm_resolution_code(24, 1), 5);
    expect_throw_message<std::invalid_argument>([] { dts_pcm_resolution_code(32, 0); }, "PCM bits must be 16,20,24");
}

// Each row breaks the listed fields; the first check in the writer's order
// names the failure, and nothing is written.
TEST(FrameHeaderWriter, ChecksRunInOrderBeforeAnyBit) {
    struct Case {
        std::uint16_t fsize;
        std::uint8_t nblks, cpf;
        std::uint32_t rate, bit_rate, pcm_bits;
        const char* message;
    };
    // Each row repairs the field that failed in the row above, so the messages list the checks in
    // the writer's order. The sizes 16385 and 0 break only the size, and 18 is not a supported PCM
    // width.
    const Case cases[] = {
        {95, 4, 1, 1, 1, 18, "frame size 96..16384"},
        {16385, 31, 0, 48000, 768000, 24, "frame size 96..16384"},
        {0, 31, 0, 48000, 768000, 24, "frame size 96..16384"},
        {96, 4, 1, 1, 1, 18, "NBLKS < 5"},
        {96, 5, 1, 1, 1, 18, "CPF/HCRC generation disabled"},
        {96, 5, 0, 1, 1, 18, "unsupported DTS sample rate"},
        {96, 5, 0, 48000, 1, 18, "unsupported DTS bitrate"},
        {96, 5, 0, 48000, 768000, 18, "PCM bits must be 16,20,24"},
    };
    for (const Case& c : cases) {
        DtsCoreFrame f = stereo_frame(c.fsize);
        f.NBLKS = c.nblks;
        f.CPF = c.cpf;
        f.sample_rate = c.rate;
        f.bit_rate = c.bit_rate;
        f.pcm_resolution_bits = c.pcm_bits;
        DtsBitWriter w;
        expect_throw_message<std::invalid_argument>([&] { write_frame_header(w, f); }, c.message);
        // A zero bit count shows that every check runs before the first bit is written.
        EXPECT_EQ(w.bit_count, 0u) << c.message;
    }
    // Both ends of 96..16384 are accepted, and frame_bytes undoes the minus-one storage. NBLKS 5
    // is the smallest value accepted.
    for (std::uint16_t bytes : {std::uint16_t{96}, std::uint16_t{16384}}) {
        DtsCoreFrame f = stereo_frame(bytes);
        f.NBLKS = 5;
        DtsBitWriter w;
        write_frame_header(w, f);
        EXPECT_EQ(tq::testing::read_dts_core_header(w.bytes).frame_bytes(), bytes);
    }
}

}  // namespace
