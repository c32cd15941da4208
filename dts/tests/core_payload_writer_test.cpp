// The primary audio header, subframe side information, audio data and frame
// serialisation, checked field by field through an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/bitstream/cbr_frame_sizer.h"
#include "dts/bitstream/core_frame.h"
#include "dts/bitstream/core_frame_serializer.h"
#include "dts/bitstream/frame_header_writer.h"
#include "dts/bitstream/payload_writer.h"
#include "dts/bitstream/primary_header_writer.h"
#include "dts/bitstream/side_info_writer.h"
#include "testing/dts_core_reader.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;
using tq::testing::expect_throw_message;

// Measures how many bits a write would emit by running it against a writer flagged counting_only,
// then returning that writer's bit_count; the size checks below compare against this count.
std::uint32_t bits_of(const std::function<void(DtsBitWriter&)>& write) {
    DtsBitWriter counter;
    counter.counting_only = true;
    write(counter);
    return counter.bit_count;
}

// Draws uniformly from the inclusive range lo..hi by taking next_u64 modulo the span hi - lo + 1.
// For example, pick(random, 0, 3) yields 0..3, so testing it against 0 succeeds about one time in
// four.
std::uint32_t pick(tq::testing::TestRandom& random, std::uint32_t lo, std::uint32_t hi) {
    return lo + static_cast<std::uint32_t>(random.next_u64() % (hi - lo + 1));
}

// The defaults describe a stereo payload with four subframes, 32 subbands per channel, BHUFF 6,
// SHUFF 5, no LFE and prediction allowed. The field order matters because the tables below build
// shapes by aggregate initialisation in this order.
struct PayloadShape {
    std::uint32_t channels = 2;
    std::uint8_t subframes = 4;
    std::uint8_t subs = 32;
    std::uint8_t bhuff = 6;
    std::uint8_t shuff = 5;
    std::uint8_t lff = 0;
    bool prediction = true;
};

// A payload with every field exercised: uncoded and coded bands at every
// ABITS the coding allows, extreme codes, prediction on some bands, LFE bytes.
CorePayload random_payload(const PayloadShape& shape, std::uint64_t seed) {
    // The same seed always yields the same payload, so a failing case can be replayed.
    tq::testing::TestRandom random(seed);
    CorePayload p;
    p.header = make_primary_audio_header(shape.channels, shape.subs, shape.subs);
    p.header.SUBFS = shape.subframes;
    p.header.BHUFF.assign(shape.channels, shape.bhuff);
    p.header.SHUFF.assign(shape.channels, shape.shuff);
    p.LFF = shape.lff;
    // BHUFF 5 only admits ABITS up to 15, while BHUFF 6 reaches 26. Likewise SHUFF 5 scale indices
    // fit 6 bits (0..63) and SHUFF 6 fits 7 bits (0..127), matching the validation messages and
    // field widths tested below.
    const std::uint32_t max_abits = shape.bhuff == 5 ? 15 : 26;
    const std::uint32_t max_scale = shape.shuff == 5 ? 63 : 127;
    for (std::uint8_t s = 0; s < shape.subframes; ++s) {
        CoreSubframe sub;
        // Each subframe has a single subsubframe (SSC 1), so every band carries exactly 8 codes,
        // stored at 8 * band + i.
        sub.side = make_subframe_side_info(p.header, shape.channels, 1);
        sub.codes.assign(shape.channels, std::vector<std::int32_t>(8u * shape.subs, 0));
        sub.quantizers.assign(shape.channels, std::vector<QuantizerChoice>(shape.subs));
        for (std::uint32_t c = 0; c < shape.channels; ++c) {
            for (std::uint32_t b = 0; b < shape.subs; ++b) {
                // About one band in four is predicted, with a PVQ index anywhere in the 12-bit
                // range 0..4095. This is decided before the uncoded check, so an uncoded band can
                // still carry prediction.
                if (shape.prediction && pick(random, 0, 3) == 0) {
                    sub.side.PMODE[c][b] = 1;
                    sub.side.PVQ[c][b] = static_cast<std::uint16_t>(pick(random, 0, 4095));
                }
                // About one band in three stays uncoded, leaving ABITS, SCALES and all 8 codes at
                // zero.
                if (pick(random, 0, 2) == 0) continue;
                // ABITS starts at 8 because the direct NFE coding used by the payload writer only
                // accepts 8..26.
                const auto abits = static_cast<std::uint8_t>(pick(random, 8, max_abits));
                sub.side.ABITS[c][b] = abits;
                sub.side.SCALES[c][b] = static_cast<std::uint8_t>(pick(random, 0, max_scale));
                // The quantizer gets the scale clamped to 62, while SCALES keeps the drawn value,
                // which can reach 127 under SHUFF 6.
                sub.quantizers[c][b] = make_quantizer_choice(abits, std::min<std::uint8_t>(sub.side.SCALES[c][b], 62));
                // Codes are signed and abits - 3 bits wide, so they span -half..half-1. For
                // example, abits 8 gives half = 16 and the range -16..15, which is 5 bits.
                const std::int32_t half = 1 << (abits - 4);
                for (std::uint32_t i = 0; i < 8; ++i) {
                    std::int32_t code = static_cast<std::int32_t>(pick(random, 0, 2 * half - 1)) - half;
                    // The first and last codes of each coded band are forced to the two ends of
                    // the range, so every coded band exercises both extremes.
                    if (i == 0) code = -half;
                    if (i == 7) code = half - 1;
                    sub.codes[c][8 * b + i] = code;
                }
            }
        }
        // Each subframe carries 2 * LFF LFE bytes; the payload check rejects 2 bytes when LFF is
        // 2, so the count must be exactly twice LFF at SSC 1.
        for (std::uint32_t i = 0; i < 2u * shape.lff; ++i) sub.lfe_codes.push_back(static_cast<std::uint8_t>(pick(random, 0, 255)));
        // An LFE scale index is only drawn when LFE bytes exist; otherwise it keeps its default.
        if (shape.lff > 0) sub.lfe_scale_index = static_cast<std::uint8_t>(pick(random, 0, 124));
        p.subframes.push_back(sub);
    }
    return p;
}

// Compares every field the independent reader recovered against the payload that was written. The
// channel count is taken from the size of SUBS.
void expect_payload_read_back(const CorePayload& p, const tq::testing::DtsCoreFrameFields& f) {
    const PrimaryAudioHeader& h = p.header;
    const std::uint32_t channels = static_cast<std::uint32_t>(h.SUBS.size());
    ASSERT_EQ(f.primary.subframes, h.SUBFS);
    ASSERT_EQ(f.primary.channels, channels);
    // Payloads here keep the default SEL selectors, which carry no adjustment index, so the reader
    // must find none.
    EXPECT_EQ(f.primary.adj_indices, 0u);
    for (std::uint32_t c = 0; c < channels; ++c) {
        EXPECT_EQ(f.primary.subs[c], h.SUBS[c]);
        EXPECT_EQ(f.primary.vqsub[c], h.VQSUB[c]);
        EXPECT_EQ(f.primary.thuff[c], h.THUFF[c]);
        EXPECT_EQ(f.primary.shuff[c], h.SHUFF[c]);
        EXPECT_EQ(f.primary.bhuff[c], h.BHUFF[c]);
        for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(f.primary.sel[c][k], h.SEL[c][k]);
    }
    ASSERT_EQ(f.subframes.size(), p.subframes.size());
    for (std::size_t s = 0; s < p.subframes.size(); ++s) {
        const CoreSubframe& want = p.subframes[s];
        const auto& got = f.subframes[s];
        EXPECT_EQ(got.subsubframes, want.side.SSC);
        for (std::uint32_t c = 0; c < channels; ++c) {
            // PMODE and PVQ are checked for every band up to SUBS, whereas ABITS, TMODE and the
            // scales are checked only up to VQSUB.
            for (std::size_t b = 0; b < h.SUBS[c]; ++b) {
                ASSERT_EQ(got.pmode[c][b], want.side.PMODE[c][b]) << s << " " << c << " " << b;
                ASSERT_EQ(got.pvq[c][b], want.side.PVQ[c][b]) << s << " " << c << " " << b;
            }
            for (std::size_t b = 0; b < h.VQSUB[c]; ++b) {
                ASSERT_EQ(got.abits[c][b], want.side.ABITS[c][b]) << s << " " << c << " " << b;
                ASSERT_EQ(got.tmode[c][b], want.side.TMODE[c][b]);
                ASSERT_EQ(got.scales[c][b], want.side.SCALES[c][b]);
                ASSERT_EQ(got.scales2[c][b], want.side.SCALES2[c][b]);
            }
            // With SSC 1, each subframe reads back as a single subsubframe holding all of a
            // channel's codes.
            ASSERT_EQ(got.codes.size(), 1u);
            EXPECT_EQ(got.codes[0][c], want.codes[c]) << s << " " << c;
        }
        ASSERT_EQ(got.lfe_codes.size(), want.lfe_codes.size());
        for (std::size_t i = 0; i < want.lfe_codes.size(); ++i)
            EXPECT_EQ(got.lfe_codes[i], static_cast<std::int8_t>(want.lfe_codes[i]));
        EXPECT_EQ(got.lfe_scale, want.lfe_scale_index);
    }
}

// Sets FSIZE to the size the frame will be serialised at. The serializer refuses a target that
// differs from FSIZE, so callers pass the same value to both.
DtsCoreFrame frame_for(const CorePayload& payload, std::uint16_t bytes) {
    DtsCoreFrame f;
    f.FSIZE = bytes;
    f.FILTS = 1;
    f.payload = payload;
    return f;
}

// ---------------------------------------------------------------- primary header

TEST(PrimaryHeaderWriter, DefaultsAndSizeForEveryChannelCount) {
    // Builds a stereo header with 32 subbands and VQSUB 20 to check the default per-channel
    // vectors and selectors.
    const PrimaryAudioHeader h = make_primary_audio_header(2, 32, 20);
    EXPECT_EQ(h.SUBFS, 1);
    EXPECT_EQ(h.SUBS, (std::vector<std::uint8_t>{32, 32}));
    EXPECT_EQ(h.VQSUB, (std::vector<std::uint8_t>{20, 20}));
    EXPECT_EQ(h.JOINX, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(h.THUFF, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(h.SHUFF, (std::vector<std::uint8_t>{5, 5}));
    EXPECT_EQ(h.BHUFF, (std::vector<std::uint8_t>{5, 5}));
    EXPECT_EQ(h.SEL[1], (std::vector<std::uint8_t>{1, 3, 3, 3, 3, 7, 7, 7, 7, 7}));
    for (std::uint32_t n = 1; n <= 5; ++n) {
        const PrimaryAudioHeader hn = make_primary_audio_header(n, 32, 32);
        // Each channel adds 45 header bits on top of 7 fixed ones; for stereo that is 7 + 90 = 97,
        // as the next check confirms.
        EXPECT_EQ(bits_of([&](DtsBitWriter& w) { write_primary_audio_header(w, hn, false); }), 7 + 45 * n);
    }
    EXPECT_EQ(bits_of([&](DtsBitWriter& w) { write_primary_audio_header(w, h, false); }), 97u);
}

// Lowers three selectors below their defaults (1 to 0, 3 to 2, 7 to 0); each lowered selector adds
// 2 bits to the header, hence 97 + 3 * 2.
TEST(PrimaryHeaderWriter, SelectorsBelowTheirMaximumCarryAnAdjustmentIndex) {
    PrimaryAudioHeader h = make_primary_audio_header(2, 32, 32);
    h.SEL[0][0] = 0;  // ABITS 1
    h.SEL[1][3] = 2;  // ABITS 4
    h.SEL[1][9] = 0;  // ABITS 10
    EXPECT_EQ(bits_of([&](DtsBitWriter& w) { write_primary_audio_header(w, h, false); }), 97u + 3 * 2);
}

TEST(PrimaryHeaderWriter, AmodeChannelCounts) {
    // Primary channel count for AMODE 0..9; AMODE values outside this table, such as 10, 15 and
    // 63, must be refused.
    const std::uint32_t want[] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5};
    for (std::uint8_t amode = 0; amode < 10; ++amode) EXPECT_EQ(amode_primary_channels(amode), want[amode]);
    for (std::uint8_t amode : {10, 15, 63})
        expect_throw_message<std::runtime_error>([&] { amode_primary_channels(amode); }, "unsupported AMODE");
}

// Each case breaks two or more rules at once, and the expected message names the check that must
// fire first. The table therefore pins the order in which validation runs, not just which checks
// exist. For example, 0 channels together with SUBFS 0 must report the channel count.
TEST(PrimaryHeaderWriter, ValidationOrder) {
    using Edit = std::function<void(PrimaryAudioHeader&, std::uint32_t&)>;
    const struct { Edit edit; const char* message; } cases[] = {
        {[](auto& h, auto& n) { n = 0; h.SUBFS = 0; }, "DTS core primary channels must be 1..5"},
        {[](auto& h, auto& n) { n = 6; h.SUBFS = 0; }, "DTS core primary channels must be 1..5"},
        {[](auto& h, auto&) { h.SUBFS = 0; h.SUBS.clear(); }, "SUBFS out of range"},
        {[](auto& h, auto&) { h.SUBFS = 17; }, "SUBFS out of range"},
        {[](auto& h, auto& n) { n = 3; }, "primary header channel vector size mismatch"},
        {[](auto& h, auto&) { h.SEL.pop_back(); h.SUBS[0] = 1; }, "primary header channel vector size mismatch"},
        {[](auto& h, auto&) { h.SUBS[1] = 33; h.VQSUB[0] = 0; }, "VQSUB out of range"},
        {[](auto& h, auto&) { h.SUBS[0] = 1; h.VQSUB[0] = 0; }, "SUBS out of range"},
        {[](auto& h, auto&) { h.VQSUB[1] = 33; }, "VQSUB out of range"},
        {[](auto& h, auto&) { h.JOINX[0] = 8; h.SEL[0].clear(); }, "primary header selector out of range"},
        {[](auto& h, auto&) { h.THUFF[1] = 4; }, "primary header selector out of range"},
        {[](auto& h, auto&) { h.SHUFF[1] = 7; }, "primary header selector out of range"},
        {[](auto& h, auto&) { h.BHUFF[0] = 7; }, "primary header selector out of range"},
        {[](auto& h, auto&) { h.SEL[1].push_back(0); }, "SEL vector must contain ABITS 1..10"},
        {[](auto& h, auto&) { h.SEL[0][0] = 2; h.SEL[0][1] = 4; }, "SEL ABITS=1 out of range"},
        {[](auto& h, auto&) { h.SEL[0][4] = 4; h.SEL[0][5] = 8; }, "SEL ABITS=2..5 out of range"},
        {[](auto& h, auto&) { h.SEL[1][9] = 8; }, "SEL ABITS=6..10 out of range"},
    };
    // Every case starts from a fresh valid stereo header and a channel count of 2, so only its own
    // edits can fail.
    for (const auto& c : cases) {
        PrimaryAudioHeader h = make_primary_audio_header(2, 32, 32);
        std::uint32_t channels = 2;
        c.edit(h, channels);
        expect_throw_message<std::invalid_argument>([&] { validate_primary_audio_header(h, channels); }, c.message);
    }
    // The smallest shape, five channels with SUBS 2 and VQSUB 1, must pass validation.
    validate_primary_audio_header(make_primary_audio_header(5, 2, 1), 5);
}

TEST(PrimaryHeaderWriter, HeaderCrcIsRefusedAfterTheHeader) {
    DtsBitWriter w;
    expect_throw_message<std::invalid_argument>(
        [&] { write_primary_audio_header(w, make_primary_audio_header(2, 32, 32), true); },
        "TQ-DTS does not generate legacy AHCRC/CPF");
    // The whole 97-bit header has been written before the AHCRC request is refused, so the writer
    // holds those bits when the exception arrives.
    EXPECT_EQ(w.bit_count, 97u);
}

// ---------------------------------------------------------------- side information

TEST(SideInfoWriter, MadeToTheHeadersShape) {
    // The second channel is narrowed to SUBS 12 and VQSUB 10, so the per-band vectors must take
    // PMODE and PVQ lengths from SUBS and the ABITS-side lengths from VQSUB.
    PrimaryAudioHeader h = make_primary_audio_header(2, 32, 32);
    h.SUBS[1] = 12;
    h.VQSUB[1] = 10;
    const SubframeSideInfo s = make_subframe_side_info(h, 2, 3);
    EXPECT_EQ(s.SSC, 3);
    EXPECT_EQ(s.PSC, 0);
    EXPECT_EQ(s.PMODE[1].size(), 12u);
    EXPECT_EQ(s.PVQ[0].size(), 32u);
    EXPECT_EQ(s.ABITS[1].size(), 10u);
    EXPECT_EQ(s.SCALES2[1].size(), 10u);
    for (std::uint8_t ssc : {0, 5})
        expect_throw_message<std::invalid_argument>([&] { make_subframe_side_info(h, 2, ssc); },
                                                    "DTS SSC subsubframes must be 1..4");
    expect_throw_message<std::invalid_argument>([&] { make_subframe_side_info(h, 3, 1); },
                                                "primary header channel vector size mismatch");
}

// As with the header table, each case breaks several rules and the message shows which check runs
// first.
TEST(SideInfoWriter, ValidationOrder) {
    using Edit = std::function<void(SubframeSideInfo&, PrimaryAudioHeader&)>;
    const struct { Edit edit; const char* message; } cases[] = {
        {[](auto& s, auto& h) { h.SUBFS = 0; s.SSC = 0; }, "SUBFS out of range"},
        {[](auto& s, auto&) { s.SSC = 0; s.PSC = 9; }, "SSC out of range"},
        {[](auto& s, auto&) { s.SSC = 5; }, "SSC out of range"},
        {[](auto& s, auto&) { s.PSC = 8; }, "PSC out of range"},
        {[](auto& s, auto&) { s.PSC = 1; s.ABITS.clear(); }, "Phase-3 baseline does not emit partial subsubframes"},
        {[](auto& s, auto&) { s.SCALES2.pop_back(); }, "side-info channel vector size mismatch"},
        {[](auto& s, auto& h) { h.BHUFF[0] = 4; h.SHUFF[0] = 0; }, "Phase-3 baseline requires linear BHUFF 5 or 6"},
        {[](auto& s, auto& h) { h.SHUFF[1] = 4; }, "Phase-3 baseline requires linear SHUFF 5 or 6"},
        {[](auto& s, auto& h) { h.JOINX[0] = 1; s.PMODE[0].pop_back(); }, "Phase-3 baseline disables joint intensity coding"},
        {[](auto& s, auto&) { s.PVQ[1].pop_back(); s.ABITS[1].pop_back(); }, "prediction vector size mismatch"},
        {[](auto& s, auto&) { s.TMODE[0].push_back(0); }, "ABITS/TMODE/SCALE vector size mismatch"},
        {[](auto& s, auto&) { s.PMODE[0][31] = 2; s.ABITS[0][0] = 27; }, "DTS PMODE must be 0 or 1"},
        {[](auto& s, auto&) { s.PMODE[1][3] = 1; s.PVQ[1][3] = 4096; }, "DTS PVQ index exceeds 12-bit range"},
        {[](auto& s, auto&) { s.PVQ[0][5] = 4; }, "PVQ must be zero when PMODE is zero"},
        {[](auto& s, auto&) { s.ABITS[1][9] = 16; s.TMODE[1][2] = 4; }, "ABITS does not fit selected linear BHUFF"},
        {[](auto& s, auto&) { s.ABITS[0][9] = 27; s.SSC = 2; }, "ABITS does not fit selected linear BHUFF"},
        {[](auto& s, auto&) { s.ABITS[0][2] = 8; s.TMODE[0][2] = 4; s.SSC = 4; }, "TMODE out of range"},
        {[](auto& s, auto&) { s.ABITS[0][2] = 8; s.TMODE[0][2] = 1; }, "TMODE must be zero for SSC=1"},
        {[](auto& s, auto&) { s.ABITS[0][2] = 8; s.TMODE[0][2] = 2; s.SSC = 2; s.SCALES2[0][2] = 1; },
         "TMODE transition lies outside subframe"},
        {[](auto& s, auto&) { s.TMODE[1][2] = 1; s.SSC = 2; }, "TMODE absent when ABITS is zero"},
        {[](auto& s, auto&) { s.ABITS[0][2] = 8; s.SCALES2[0][2] = 64; }, "scale index does not fit selected SHUFF"},
        {[](auto& s, auto& h) { h.SHUFF[0] = 6; s.ABITS[0][2] = 8; s.SCALES[0][2] = 128; },
         "scale index does not fit selected SHUFF"},
        {[](auto& s, auto&) { s.SCALES[1][0] = 1; }, "scale factor must be absent/zero when ABITS is zero"},
        {[](auto& s, auto&) { s.ABITS[0][2] = 8; s.SCALES2[0][2] = 3; }, "second scale only present when TMODE>0"},
    };
    for (const auto& c : cases) {
        PrimaryAudioHeader h = make_primary_audio_header(2, 32, 32);
        // Channel 0 uses BHUFF 6 and so accepts ABITS up to 26, while channel 1 keeps BHUFF 5 and
        // stops at 15. That is why ABITS 16 fails on channel 1 and 27 fails on channel 0.
        h.BHUFF[0] = 6;
        SubframeSideInfo s = make_subframe_side_info(h, 2, 1);
        c.edit(s, h);
        expect_throw_message<std::invalid_argument>([&] { validate_subframe_side_info(s, h, 2); }, c.message);
    }
}

// The two channels differ in BHUFF, SHUFF and THUFF, so each field width can be attributed to its
// channel.
TEST(SideInfoWriter, FieldWidthsAndTransientModes) {
    PrimaryAudioHeader h = make_primary_audio_header(2, 32, 32);
    h.BHUFF[1] = 6;
    h.SHUFF[1] = 6;
    h.THUFF = {0, 3};
    SubframeSideInfo s = make_subframe_side_info(h, 2, 1);
    // 5 + 64 PMODE + 32 x 4 + 32 x 5 ABITS bits.
    const std::uint32_t empty = 5 + 64 + 128 + 160;
    EXPECT_EQ(bits_of([&](DtsBitWriter& w) { write_subframe_side_info(w, s, h, 2); }), empty);
    // A predicted band adds its 12-bit PVQ, and each coded band adds a scale: 6 bits under SHUFF 5
    // on channel 0 and 7 bits under SHUFF 6 on channel 1.
    s.PMODE[0][4] = 1;
    s.PVQ[0][4] = 4095;
    s.ABITS[0][0] = 15;
    s.SCALES[0][0] = 63;
    s.ABITS[1][31] = 26;
    s.SCALES[1][31] = 127;
    // SSC 1: no TMODE bits even where ABITS is non-zero.
    EXPECT_EQ(bits_of([&](DtsBitWriter& w) { write_subframe_side_info(w, s, h, 2); }), empty + 12 + 6 + 7);
    // With SSC 4, TMODE is sent for coded bands. Channel 0's book 0 codes value 2 in 3 bits and
    // adds a 6-bit second scale because TMODE > 0; channel 1's book 3 spends 2 bits even on value
    // 0.
    s.SSC = 4;
    s.TMODE[0][0] = 2;  // book 0: 3 bits, and a second scale
    s.SCALES2[0][0] = 1;
    s.TMODE[1][31] = 0;  // book 3: 2 bits
    EXPECT_EQ(bits_of([&](DtsBitWriter& w) { write_subframe_side_info(w, s, h, 2); }), empty + 12 + 6 + 7 + 3 + 6 + 2);
}

TEST(SideInfoWriter, TmodeCodebooks) {
    // Books 0..2 are rotations of the prefix code 0, 10, 110, 111 across the four values, and book
    // 3 is a fixed 2-bit code. Codes are read back most significant bit first.
    const std::uint32_t code[4][4] = {{0, 2, 6, 7}, {2, 6, 7, 0}, {6, 7, 0, 2}, {0, 1, 2, 3}};
    const std::uint32_t length[4][4] = {{1, 2, 3, 3}, {2, 3, 3, 1}, {3, 3, 1, 2}, {2, 2, 2, 2}};
    for (std::uint8_t book = 0; book < 4; ++book) {
        for (std::uint8_t value = 0; value < 4; ++value) {
            EXPECT_EQ(tmode_code_length(book, value), length[book][value]);
            DtsBitWriter w;
            write_tmode(w, book, value);
            ASSERT_EQ(w.bit_count, length[book][value]);
            tq::testing::MsbBitReader r(w.bytes);
            EXPECT_EQ(r.read(length[book][value]), code[book][value]);
        }
    }
    DtsBitWriter w;
    const char* message = "DTS TMODE book/value out of range";
    expect_throw_message<std::invalid_argument>([&] { tmode_code_length(4, 0); }, message);
    expect_throw_message<std::invalid_argument>([&] { write_tmode(w, 0, 4); }, message);
}

// ---------------------------------------------------------------- audio data

// A band written at once is the same bits as its codes written one by one, at
// every width and from every bit position; a code out of range anywhere in
// the band is refused before anything is written.
TEST(PayloadWriter, BandOfCodesMatchesCodeByCode) {
    tq::testing::TestRandom random(26);
    // Every width from 8 to 26 is tried at every starting bit offset 0..7, so packing across byte
    // boundaries is covered.
    for (std::uint8_t abits = 8; abits <= 26; ++abits) {
        const std::int32_t half = std::int32_t{1} << (abits - 4);
        for (std::uint32_t lead = 0; lead < 8; ++lead) {
            std::array<std::int32_t, 8> codes{};
            for (std::size_t i = 0; i < 8; ++i)
                codes[i] = static_cast<std::int32_t>(random.next_uniform() * half);
            codes[lead % 8] = -half;
            codes[(lead + 3) % 8] = half - 1;
            DtsBitWriter one, band, counted;
            counted.counting_only = true;
            // All three writers first receive the same lead bits, the low lead bits of 0x5A, so
            // the band starts mid-byte.
            for (DtsBitWriter* w : {&one, &band, &counted}) w->put(0x5Au & ((1u << lead) - 1u), lead);
            for (const std::int32_t code : codes) write_nfe_sample(one, code, abits);
            write_nfe_band(band, codes.data(), abits);
            write_nfe_band(counted, codes.data(), abits);
            EXPECT_EQ(band.bytes, one.bytes) << int(abits) << " " << lead;
            EXPECT_EQ(band.bit_count, one.bit_count);
            EXPECT_EQ(counted.bit_count, one.bit_count);
            for (const std::int32_t bad : {half, -half - 1}) {
                std::array<std::int32_t, 8> wrong = codes;
                // The bad code is placed at a position that varies with the lead, and the
                // following check shows nothing is written on refusal, not even the valid codes
                // before it.
                wrong[7 - lead] = bad;
                DtsBitWriter w;
                expect_throw_message<std::invalid_argument>([&] { write_nfe_band(w, wrong.data(), abits); },
                                                            "NFE quantization index out of signed range");
                EXPECT_EQ(w.bit_count, 0u);
            }
        }
    }
    const std::array<std::int32_t, 8> zeros{};
    DtsBitWriter w;
    expect_throw_message<std::invalid_argument>([&] { write_nfe_band(w, zeros.data(), 7); },
                                                "NFE direct coding requires ABITS 8..26");
}

TEST(PayloadWriter, DirectCodeWidthsAndRanges) {
    // Code width is ABITS - 3, so it runs from 5 bits at ABITS 8 to 23 bits at ABITS 26.
    EXPECT_EQ(nfe_code_bits(8), 5u);
    EXPECT_EQ(nfe_code_bits(26), 23u);
    for (std::uint8_t abits : {0, 7, 27})
        expect_throw_message<std::invalid_argument>([&] { nfe_code_bits(abits); }, "NFE direct coding requires ABITS 8..26");

    DtsBitWriter w;
    write_nfe_sample(w, -1, 8);
    EXPECT_EQ(w.bit_count, 5u);
    // -1 in 5-bit two's complement is 11111, which lands in the top five bits of the first byte as
    // 0xF8.
    EXPECT_EQ(w.bytes[0], 0xF8);  // five one bits
    write_nfe_sample(w, 15, 8);
    write_nfe_sample(w, -16, 8);
    const char* range = "NFE quantization index out of signed range";
    expect_throw_message<std::invalid_argument>([&] { write_nfe_sample(w, 16, 8); }, range);
    expect_throw_message<std::invalid_argument>([&] { write_nfe_sample(w, -17, 8); }, range);
    write_nfe_sample(w, -(1 << 22), 26);
    write_nfe_sample(w, (1 << 22) - 1, 26);
    expect_throw_message<std::invalid_argument>([&] { write_nfe_sample(w, 1 << 22, 26); }, range);
    // Three 5-bit and two 23-bit codes were written; the refused writes added nothing, giving 15 +
    // 46 = 61 bits.
    EXPECT_EQ(w.bit_count, 15u + 46u);
    tq::testing::MsbBitReader r(w.bytes);
    EXPECT_EQ(r.read_signed(5), -1);
    EXPECT_EQ(r.read_signed(5), 15);
    EXPECT_EQ(r.read_signed(5), -16);
    EXPECT_EQ(r.read_signed(23), -(1 << 22));
    EXPECT_EQ(r.read_signed(23), (1 << 22) - 1);
}

// Uncoded stereo frame with four subframes and 5-bit ABITS: 97 header bits
// plus 4 x (5 + 64 + 320 + 16).
TEST(PayloadWriter, UncodedStereoSideInformationTakes1717Bits) {
    // All bands are uncoded and BHUFF is 6, so each subframe spends 2 x 32 x 5 = 320 ABITS bits,
    // giving 97 + 4 x 405 = 1717 in total.
    CorePayload p;
    p.header = make_primary_audio_header(2, 32, 32);
    p.header.SUBFS = 4;
    p.header.BHUFF = {6, 6};
    for (int s = 0; s < 4; ++s) {
        CoreSubframe sub;
        sub.side = make_subframe_side_info(p.header, 2, 1);
        // 256 codes is 8 per band for 32 bands, all zero since no band is coded.
        sub.codes.assign(2, std::vector<std::int32_t>(256, 0));
        p.subframes.push_back(sub);
    }
    EXPECT_EQ(bits_of([&](DtsBitWriter& w) { write_baseline_payload(w, p); }), 1717u);
}

TEST(PayloadWriter, PayloadChecks) {
    using Edit = std::function<void(CorePayload&)>;
    const struct { Edit edit; const char* message; } cases[] = {
        {[](auto& p) { p.header.SHUFF[0] = 9; p.subframes.pop_back(); }, "primary header selector out of range"},
        {[](auto& p) { p.subframes.pop_back(); p.LFF = 3; }, "subframe count mismatch"},
        {[](auto& p) { p.LFF = 3; p.header.VQSUB[1] = 31; }, "invalid DTS Core LFF"},
        {[](auto& p) { p.header.VQSUB[1] = 31; }, "baseline payload requires VQSUB equal to SUBS"},
        {[](auto& p) { p.subframes[2].side.SSC = 5; }, "SSC out of range"},
        {[](auto& p) { p.subframes[2].side.SSC = 2; }, "baseline payload requires SSC 1"},
        {[](auto& p) { p.LFF = 2; p.subframes[1].lfe_codes.assign(2, 0); }, "LFE sample count does not match LFF/SSC"},
        {[](auto& p) { p.subframes[3].lfe_codes.assign(4, 0); }, "LFE samples present while LFF is zero"},
        {[](auto& p) { p.subframes[0].codes[1].pop_back(); }, "AUDIO band count mismatch"},
        {[](auto& p) { p.subframes[0].codes.pop_back(); }, "AUDIO band count mismatch"},
        {[](auto& p) { p.subframes[1].side.ABITS[0][3] = 7; p.subframes[1].side.SCALES[0][3] = 0; },
         "baseline payload supports direct NFE ABITS >= 8 only"},
        {[](auto& p) {
             auto& sub = p.subframes[1];
             sub.side.ABITS[1][3] = 8;
             sub.codes[1][8 * 3 + 5] = 16;
         },
         "NFE quantization index out of signed range"},
    };
    // Prediction is off so that PMODE and PVQ cannot trip a check before the one each case
    // targets.
    PayloadShape shape;
    shape.prediction = false;
    for (const auto& c : cases) {
        CorePayload p = random_payload(shape, 1);
        for (auto& sub : p.subframes)  // no coded band, so only the edits can break the codes
            for (std::size_t ch = 0; ch < 2; ++ch) {
                sub.side.ABITS[ch].assign(32, 0);
                sub.side.SCALES[ch].assign(32, 0);
                sub.codes[ch].assign(256, 0);
            }
        c.edit(p);
        DtsBitWriter w;
        expect_throw_message<std::invalid_argument>([&] { write_baseline_payload(w, p); }, c.message);
    }
}

// ---------------------------------------------------------------- whole frames

TEST(CoreFrameSerializer, FramesReadBackFieldForField) {
    // Each case pairs a shape with an AMODE whose primary channel count matches it (2, 2, 5, 3 and
    // 1 channels), together with a sample rate and bit rate for the frame header.
    const struct { PayloadShape shape; std::uint8_t amode; std::uint32_t rate, bit_rate; } cases[] = {
        {{2, 4, 32, 6, 5, 0, true}, 2, 48000, 1411200},
        {{2, 4, 32, 5, 6, 0, true}, 2, 44100, 1411200},
        {{5, 4, 32, 6, 5, 2, false}, 9, 48000, 1536000},
        {{3, 2, 20, 6, 6, 1, true}, 5, 48000, 768000},
        {{1, 16, 2, 5, 5, 0, true}, 0, 44100, 768000},
    };
    std::uint64_t seed = 100;
    for (const auto& c : cases) {
        const CorePayload payload = random_payload(c.shape, ++seed);
        // Room for the payload and some zero fill.
        const std::uint32_t bits = 104 + bits_of([&](DtsBitWriter& w) { write_baseline_payload(w, payload); });
        // The size is rounded up to whole bytes plus 5 bytes of zero fill, which the reader must
        // find after the payload.
        const auto target = static_cast<std::uint16_t>((bits + 7) / 8 + 5);
        // 16384 bytes is the largest frame size the serializer accepts.
        ASSERT_LE(target, 16384);
        DtsCoreFrame frame = frame_for(payload, target);
        frame.AMODE = c.amode;
        frame.LFF = c.shape.lff;
        frame.sample_rate = c.rate;
        frame.bit_rate = c.bit_rate;
        serialize_core_frame(frame, target);
        ASSERT_EQ(frame.frame_bytes.size(), target);

        const auto fields = tq::testing::read_dts_core_frame(frame.frame_bytes);
        EXPECT_EQ(fields.header.frame_bytes(), target);
        EXPECT_EQ(fields.header.amode, c.amode);
        // The reader's idea of where the payload ends must match the writer's bit count, and every
        // fill bit after it must be zero.
        EXPECT_EQ(fields.payload_end_bit, frame.bit_count);
        EXPECT_TRUE(fields.zero_after_payload);
        EXPECT_EQ(frame.bit_count, bits);
        expect_payload_read_back(payload, fields);
    }
}

TEST(CoreFrameSerializer, ExactFitAndOneBitTooMany) {
    // One channel, one coded band: switching SHUFF 5 -> 6 adds exactly one
    // bit. Search a subband count and subframe count that fill whole bytes.
    for (std::uint8_t subs = 2; subs <= 32; ++subs) {
        for (std::uint8_t subframes = 1; subframes <= 16; ++subframes) {
            // A single channel without prediction, so the only coded band added below decides the
            // bit count exactly.
            PayloadShape shape{1, subframes, subs, 5, 5, 0, false};
            CorePayload p = random_payload(shape, 5);
            for (auto& sub : p.subframes) {
                sub.side.ABITS[0].assign(subs, 0);
                sub.side.SCALES[0].assign(subs, 0);
                sub.codes[0].assign(8u * subs, 0);
            }
            p.subframes[0].side.ABITS[0][0] = 15;
            p.subframes[0].side.SCALES[0][0] = 40;
            p.subframes[0].codes[0][3] = -7;
            const std::uint32_t bits = 104 + bits_of([&](DtsBitWriter& w) { write_baseline_payload(w, p); });
            // Only shapes whose total fills whole bytes, and reaches the 96-byte minimum frame
            // size, allow an exact fit.
            if (bits % 8 != 0 || bits / 8 < 96) continue;

            // The target leaves no spare bit, so the payload must end exactly at the frame's last
            // bit.
            const auto target = static_cast<std::uint16_t>(bits / 8);
            DtsCoreFrame frame = frame_for(p, target);
            serialize_core_frame(frame, target);
            EXPECT_EQ(frame.bit_count, bits);
            EXPECT_EQ(frame.frame_bytes.size(), target);
            EXPECT_EQ(tq::testing::read_dts_core_frame(frame.frame_bytes).payload_end_bit, bits);

            const std::vector<std::uint8_t> before = frame.frame_bytes;
            // Under SHUFF 6 the one coded band's scale takes 7 bits instead of 6, one bit more
            // than the frame holds.
            frame.payload.header.SHUFF[0] = 6;
            expect_throw_message<std::runtime_error>([&] { serialize_core_frame(frame, target); },
                                                     "DTS payload exceeds target frame size");
            // A refused serialisation leaves the earlier frame bytes untouched.
            EXPECT_EQ(frame.frame_bytes, before);
            // The first exactly fitting shape is enough; reaching the end of both loops means none
            // was found.
            return;
        }
    }
    FAIL() << "no exactly fitting payload found";
}

TEST(CoreFrameSerializer, HeaderMustAnnounceWhatThePayloadHolds) {
    PayloadShape shape;
    // FSIZE 3763 against a target of 3764 must fail before any byte is produced.
    DtsCoreFrame frame = frame_for(random_payload(shape, 9), 3763);
    expect_throw_message<std::invalid_argument>([&] { serialize_core_frame(frame, 3764); },
                                                "DTS frame size field does not match target size");
    EXPECT_TRUE(frame.frame_bytes.empty());
    frame.FSIZE = 90;
    // 90 is below the minimum frame size of 96.
    expect_throw_message<std::invalid_argument>([&] { serialize_core_frame(frame, 90); }, "frame size 96..16384");
    frame.FSIZE = 3764;
    // The payload was built with LFF 0, so announcing LFE in the frame header must be refused.
    frame.LFF = 2;  // the payload carries no LFE bytes
    expect_throw_message<std::invalid_argument>([&] { serialize_core_frame(frame, 3764); },
                                                "DTS frame LFF does not match payload LFF");
    frame.LFF = 0;
    frame.FSIZE = 3764;
    serialize_core_frame(frame, 3764);
    EXPECT_EQ(tq::testing::read_dts_core_header(frame.frame_bytes).frame_bytes(), 3764u);
}

// Frames of the sizer's sizes back to back: the stream splits by FSIZE into
// exactly those frames and holds floor(N x bit rate x 1024 / (8 x rate)) bytes.
TEST(CoreFrameSerializer, StreamOfSizedFrames) {
    // At 48 kHz, 1411200 b/s and 1024 samples per frame, one frame averages 1411200 x 1024 / (8 x
    // 48000) = 3763.2 bytes.
    CbrFrameSizer sizer(48000, 1411200, 1024);
    PayloadShape shape;
    std::vector<std::uint8_t> stream;
    std::vector<std::uint16_t> sizes;
    for (int n = 0; n < 10; ++n) {
        const std::uint16_t bytes = sizer.next_frame_bytes();
        DtsCoreFrame frame = frame_for(random_payload(shape, 50 + n), bytes);
        // BHUFF 5 only admits ABITS up to 15, so bands the random payload coded wider are emptied:
        // ABITS, scale and all 8 codes.
        frame.payload.header.BHUFF = {5, 5};  // keep the random payload within the frame
        for (auto& sub : frame.payload.subframes)
            for (std::size_t c = 0; c < 2; ++c)
                for (std::size_t b = 0; b < 32; ++b)
                    if (sub.side.ABITS[c][b] > 15) {
                        sub.side.ABITS[c][b] = 0;
                        sub.side.SCALES[c][b] = 0;
                        std::fill_n(sub.codes[c].begin() + 8 * b, 8, 0);
                    }
        serialize_core_frame(frame, bytes);
        stream.insert(stream.end(), frame.frame_bytes.begin(), frame.frame_bytes.end());
        sizes.push_back(bytes);
    }
    // Ten frames must total 10 x 3763.2 = 37632 bytes exactly.
    EXPECT_EQ(stream.size(), std::size_t{10} * 1411200 * 1024 / (8 * 48000));
    const auto frames = tq::testing::split_dts_core_stream(stream);
    ASSERT_EQ(frames.size(), 10u);
    for (std::size_t n = 0; n < 10; ++n) {
        EXPECT_EQ(frames[n].size(), sizes[n]);
        EXPECT_TRUE(tq::testing::read_dts_core_frame(frames[n]).zero_after_payload);
    }
    // This matches frames sized by the floor of the running total: 5 x 3763.2 = 18816 minus
    // floor(4 x 3763.2) = 15052 gives 3764 for the fifth frame.
    EXPECT_EQ(sizes[4], 3764);
    // With one byte short, the last frame no longer matches its FSIZE, so splitting the stream
    // must throw.
    stream.pop_back();
    EXPECT_THROW(tq::testing::split_dts_core_stream(stream), std::runtime_error);
}

}  // namespace
