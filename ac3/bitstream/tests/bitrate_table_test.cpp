/*
 * Checks sample rows of the 48 kHz bitrate table and the refusal of any rate outside it.
 */
#include "ac3/bitstream/bitrate_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/expect_throw.h"

namespace tq::ac3 {
namespace {

TEST(Ac3BitrateTable, RowsOfTheA52Table) {
    struct Case {
        std::uint32_t kbps, frmsizecod, frame_bytes;
    };
    for (const Case& c : {Case{32, 0, 128}, Case{40, 2, 160}, Case{448, 30, 1792}, Case{640, 36, 2560}}) {
        const Ac3BitrateInfo info = lookup_bitrate(c.kbps);
        EXPECT_EQ(info.kbps, c.kbps);
        EXPECT_EQ(info.frmsizecod, c.frmsizecod);
        EXPECT_EQ(info.frame_bytes, c.frame_bytes);
        // frame_words counts 16-bit words, so it is always half of frame_bytes.
        EXPECT_EQ(info.frame_words * 2u, info.frame_bytes);
        // Both codes of a pair name the same size at 48 kHz.
        EXPECT_EQ(bitrate_for_frmsizecod(c.frmsizecod + 1)->frame_bytes, c.frame_bytes);
    }
    // Code 37, the partner of the 640 kbit/s code 36, is the last code with a row, so 38 is the
    // first code without one.
    EXPECT_FALSE(bitrate_for_frmsizecod(38).has_value());
    EXPECT_FALSE(bitrate_for_frmsizecod(63).has_value());
}

TEST(Ac3BitrateTable, IllegalRatesAreRefused) {
    // Covers zero, a value below the lowest rate, values between and just above legal rates, and
    // the largest uint32.
    for (std::uint32_t kbps : {0u, 31u, 450u, 641u, 4294967295u}) {
        tq::testing::expect_throw_message<std::runtime_error>(
            [&] { lookup_bitrate(kbps); },
            "Unsupported AC-3 bitrate at 48 kHz (legal values: "
            "32,40,48,56,64,80,96,112,128,160,192,224,256,320,384,448,512,576,640 kbps)");
    }
}

}  // namespace
}  // namespace tq::ac3
