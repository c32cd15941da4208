/*
 * Checks silent frames from pack_silent_frame and make_silent_frame. Every channel count must give
 * a valid AC-3 header, and both CRC regions must leave a zero remainder. Dialnorm end values must
 * be kept and out-of-range values refused, and frame size must follow the bitrate, including the
 * point where side information no longer fits.
 */
#include "ac3/bitstream/silent_frame.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ac3/bitstream/bitrate_table.h"
#include "ac3/bitstream/crc.h"
#include "ac3/verify/ac3_header.h"
#include "testing/expect_throw.h"

namespace tq::ac3 {
namespace {

using tq::testing::expect_throw_message;

TEST(Ac3SilentFrame, HeaderFieldsForEveryChannelCount) {
    struct Case {
        std::uint32_t channels, acmod;
        bool lfe;
    };
    // Channel counts 4 and 5 map to acmod 6 and 7. Count 6 reuses acmod 7 and adds LFE.
    for (const Case& c : {Case{1, 1, false}, Case{2, 2, false}, Case{3, 3, false}, Case{4, 6, false},
                          Case{5, 7, false}, Case{6, 7, true}}) {
        SCOPED_TRACE(c.channels);
        const auto frame = pack_silent_frame(448, -27, c.channels);
        // At 448 kbit/s the frame is 1792 bytes, which is the 896 words passed to
        // crc1_region_end_bit below.
        ASSERT_EQ(frame.size(), 1792u);
        const Ac3HeaderInfo h = parse_ac3_header(frame.data(), frame.size());
        ASSERT_TRUE(h.valid) << h.error;
        EXPECT_EQ(h.syncword, 0x0B77);
        EXPECT_EQ(h.frmsizecod, 30);
        EXPECT_EQ(h.bsid, 8);
        EXPECT_EQ(h.bsmod, 0);
        EXPECT_EQ(h.acmod, c.acmod);
        EXPECT_EQ(h.lfeon, c.lfe);
        EXPECT_EQ(h.dialnorm_db, -27);
        // A region that ends with its own CRC has remainder 0, so both the first region and the
        // whole frame after the syncword must give 0.
        EXPECT_EQ(crc16_bits(frame, 16, crc1_region_end_bit(896) - 16, 0), 0);
        EXPECT_EQ(crc16_bits(frame, 16, 8 * frame.size() - 16, 0), 0);
    }
    expect_throw_message<std::runtime_error>([] { pack_silent_frame(448, -31, 7); },
                                             "AC-3 supports 1..5 full-bandwidth channels plus optional LFE");
    expect_throw_message<std::runtime_error>([] { pack_silent_frame(448, -31, 0); },
                                             "AC-3 supports 1..5 full-bandwidth channels plus optional LFE");
}

TEST(Ac3SilentFrame, DialnormEndsWrittenAsMagnitude) {
    for (int dialnorm : {-31, -1}) {
        const auto frame = pack_silent_frame(192, dialnorm, 2);
        const Ac3HeaderInfo h = parse_ac3_header(frame.data(), frame.size());
        EXPECT_EQ(h.dialnorm_db, dialnorm);
    }
    Ac3EncoderOptions options;
    // 0 and 5 fail the upper bound, and -32 fails the lower bound.
    for (int dialnorm : {0, -32, 5}) {
        options.dialnorm_db = dialnorm;
        expect_throw_message<std::runtime_error>([&] { make_silent_frame(2, options); },
                                                 "dialnorm must be -31..-1 dB");
    }
}

TEST(Ac3SilentFrame, SizeAtEveryBitrateAndSideInformationLimit) {
    for (std::uint32_t kbps : kAc3BitratesKbps) {
        const auto frame = pack_silent_frame(kbps, -31, 2);
        EXPECT_EQ(frame.size(), lookup_bitrate(kbps).frame_bytes) << kbps;
    }
    // Five channels of D15 exponents need more than the 1024 bits of a 32 kbit/s frame.
    expect_throw_message<std::runtime_error>([] { pack_silent_frame(32, -31, 6); },
                                             "AC-3 side information exceeds selected frame size");
    // A 64 kbit/s frame of 256 bytes has room for the 5.1 silent blocks that overflow a 32 kbit/s
    // frame.
    EXPECT_EQ(pack_silent_frame(64, -31, 6).size(), 256u);
}

}  // namespace
}  // namespace tq::ac3
