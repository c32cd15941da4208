/*
 * Drives walk_carrier_frames with hand-built frames whose FSIZE field sets their length. The cases
 * cover padding, a cut frame, junk, a size running past the end and short buffers, and a real
 * encoded stream is walked as well.
 */
#include <gtest/gtest.h>

#include "dtswav/extract/carrier_trim.h"
#include "dtswav/tests/dts_carrier_fixture.h"

namespace tq::dtswav {
namespace {

using testing::Bytes;

// A minimal frame: sync, then FSIZE (frame bytes - 1) in its 14-bit field, then filler.
Bytes fake_frame(std::size_t size, std::uint8_t fill) {
    Bytes frame(size, fill);
    frame[0] = 0x7F, frame[1] = 0xFE, frame[2] = 0x80, frame[3] = 0x01;
    const std::size_t fsize = size - 1;
    // FSIZE takes 14 bits: its top 2 go in the low 2 bits of byte 5, the next 8 in byte 6 and the
    // low 4 in the high nibble of byte 7, with the fill kept elsewhere. For example, size 96 gives
    // fsize 95 = 0x5F, so byte 6 is 0x05 and byte 7's high nibble is 0xF.
    frame[5] = static_cast<std::uint8_t>((fill & 0xFC) | ((fsize >> 12) & 3));
    frame[6] = static_cast<std::uint8_t>(fsize >> 4);
    frame[7] = static_cast<std::uint8_t>(((fsize & 15) << 4) | (fill & 15));
    return frame;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(CarrierFrameWalk, FindsTheEndOfTheFramesAndKeepsGaps) {
    const Bytes a = fake_frame(96, 0x11), b = fake_frame(100, 0x22), c = fake_frame(120, 0x33);
    const Bytes junk(37, 0x55);
    const Bytes long_frame = fake_frame(200, 0x44);
    // short_frame keeps a header that claims 200 bytes but holds only 50, so the walk must not
    // count it.
    const Bytes short_frame(long_frame.begin(), long_frame.begin() + 50);
    // damaged claims 4000 bytes but only its first 100 are used, so its size runs past the buffer
    // and those 100 bytes count as a gap before c.
    const Bytes damaged = fake_frame(4000, 0x66);
    // In the junk case the end is 96+37+100+120 = 353 with 37 gap bytes; in the size-overrun case
    // it is 96+100+120 = 316 with 100 gap bytes.
    struct Case {
        const char* name;
        Bytes stream;
        std::uint64_t frames;
        std::size_t end;
        std::uint64_t gaps;
    } cases[] = {
        {"frames then zero padding", concat({a, b, c, Bytes(2352, 0)}), 3, 316, 0},
        {"frames exactly", concat({a, b}), 2, 196, 0},
        {"last frame cut short", concat({a, b, short_frame}), 2, 196, 0},
        {"junk between frames", concat({a, junk, b, c, Bytes(9, 0)}), 3, 353, 37},
        {"size field running past the end", concat({a, Bytes(damaged.begin(), damaged.begin() + 100), c}), 2, 316, 100},
        {"fewer than ten bytes", Bytes(a.begin(), a.begin() + 9), 0, 0, 0},
        {"sync in the last bytes only", concat({a, Bytes{0x7F, 0xFE, 0x80}}), 1, 96, 0},
    };
    for (const Case& c : cases) {
        const CarrierFrameWalk walk = walk_carrier_frames(c.stream);
        EXPECT_EQ(walk.frames, c.frames) << c.name;
        EXPECT_EQ(walk.end, c.end) << c.name;
        EXPECT_EQ(walk.gap_bytes, c.gaps) << c.name;
    }
}

TEST(CarrierFrameWalk, WalksARealEncodedStream) {
    const Bytes& stream = testing::encoded_dts_stream();
    const CarrierFrameWalk walk = walk_carrier_frames(stream);
    // The real stream has no padding, so its walk must end exactly at its size and match the
    // fixture's frame count.
    EXPECT_EQ(walk.frames, testing::frame_offsets(stream).size());
    EXPECT_EQ(walk.end, stream.size());
    EXPECT_EQ(walk.gap_bytes, 0u);
}

}  // namespace
}  // namespace tq::dtswav
