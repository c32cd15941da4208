// tq-ac3 --verify on a valid stream and on damaged copies of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ac3/bitstream/crc.h"
#include "ac3/bitstream/silent_frame.h"
#include "ac3/testing/tq_ac3_process.h"
#include "ac3/verify/verify_ac3.h"
#include "testing/expect_throw.h"
#include "testing/temp_dir.h"

namespace tq::ac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tq::testing::TempDir;

// At 48 kHz a 1536-sample frame at 448 kbit/s is 448000 × 1536 / 48000 / 8 = 1792 bytes, so frame
// f starts at byte f × 1792.
constexpr std::size_t kFrame = 1792;  // 448 kbit/s

// Five silent stereo frames at 448 kbit/s.
Bytes valid_stream() {
    // Five copies make 8960 bytes. The offsets in the expected messages (1792, 3584, 7168, 8960)
    // are multiples of the frame size.
    const Bytes frame = pack_silent_frame(448, -31, 2);
    Bytes stream;
    for (int i = 0; i < 5; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
    return stream;
}

// Sets `width` bits at bit `pos` of `bytes` to `value`.
void put_bits(Bytes& bytes, std::size_t pos, int width, std::uint32_t value) {
    for (int i = 0; i < width; ++i, ++pos) {
        // Bits are counted from the top of each byte, as the parser reads them: pos 34 is byte 4
        // with mask 0x20.
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (pos % 8));
        if ((value >> (width - 1 - i)) & 1) {
            bytes[pos / 8] |= mask;
        } else {
            bytes[pos / 8] &= static_cast<std::uint8_t>(~mask);
        }
    }
}

// Re-solves the CRC words of frame `index`, so only the intended damage shows.
void fix_crcs(Bytes& stream, std::size_t offset, std::size_t frame_bytes) {
    Bytes frame(stream.begin() + offset, stream.begin() + offset + frame_bytes);
    // The word count is frame_bytes / 2, which is 896 here. Re-solving the CRCs makes the header
    // check, not a CRC check, the reported failure.
    patch_frame_crcs(frame, static_cast<std::uint32_t>(frame_bytes / 2));
    std::copy(frame.begin(), frame.end(), stream.begin() + offset);
}

// Five valid frames print the exact four-line summary on stdout, exit 0 and leave stderr empty.
TEST(Ac3Verify, ValidStreamSummary) {
    TempDir dir;
    const std::string path = dir.file("ok.ac3");
    tq::testing::write_file_bytes(path, valid_stream());
    const auto r = test::run_tq_ac3({"--verify", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "AC-3 verify:  5 frame(s), 48 kHz, 448 kbps CBR, acmod 2, LFE off\n"
              "Structure:    sync/frame sizing/BSI headers valid\n"
              "CRC:          CRC1 and full-frame CRC valid\n"
              "Audio blocks: structural frame verification complete; use FFmpeg regression for decode validation\n");
    EXPECT_EQ(r.err, "");
}

TEST(Ac3Verify, DamagedCopies) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string message;
    };
    // A flip at byte 200 lies inside the CRC1 region, which is checked first; byte 1500 is covered
    // only by the full-frame CRC. The reserved size code needs no CRC repair because the header is
    // rejected before any CRC is computed. Cutting 100 bytes leaves 8860, too few for frame 4,
    // which starts at 7168 and needs 1792 bytes.
    const std::vector<Case> cases = {
        {"bit flip in the crc1 region of frame 3", [](Bytes& b) { b[3 * kFrame + 200] ^= 0x10; },
         "CRC1 failed at frame 3"},
        {"bit flip in the crc1 word itself", [](Bytes& b) { b[3 * kFrame + 2] ^= 0x01; }, "CRC1 failed at frame 3"},
        {"bit flip past the five-eighths point of frame 3", [](Bytes& b) { b[3 * kFrame + 1500] ^= 0x01; },
         "CRC2/full-frame CRC failed at frame 3"},
        {"bit flip in crc2", [](Bytes& b) { b[4 * kFrame - 1] ^= 0x80; }, "CRC2/full-frame CRC failed at frame 3"},
        {"44.1 kHz sample rate code",
         [](Bytes& b) {
             // Bit 32 follows the 16-bit syncword and crc1 and starts the 2-bit fscod; the value 1
             // is refused because only fscod 0 is accepted.
             put_bits(b, 32, 2, 1);
             fix_crcs(b, 0, kFrame);
         },
         "Frame 0 @ byte 0: TQ-AC3 verifier currently accepts 48 kHz AC-3 only"},
        {"bsid 9 in frame 2",
         [](Bytes& b) {
             // Bit 40 of frame 2 starts bsid, after 32 bits of syncinfo, 2 of fscod and 6 of
             // frmsizecod; 9 is one above the accepted limit.
             put_bits(b, 2 * kFrame * 8 + 40, 5, 9);
             fix_crcs(b, 2 * kFrame, kFrame);
         },
         "Frame 2 @ byte 3584: not a baseline AC-3 bsid <= 8 stream"},
        {"reserved frame size code", [](Bytes& b) { put_bits(b, 34, 6, 38); },
         "Frame 0 @ byte 0: reserved/invalid frmsizecod"},
        {"lost sync", [](Bytes& b) { b[kFrame] = 0x0C; }, "Frame 1 @ byte 1792: syncword is not 0x0B77"},
        {"bitrate change",
         [](Bytes& b) {
             // Two 448 kbit/s frames are followed by one 384 kbit/s frame with intact CRCs, so
             // only the comparison with frame 0's bitrate fails.
             const Bytes low = pack_silent_frame(384, -31, 2);
             b.resize(2 * kFrame);
             b.insert(b.end(), low.begin(), low.end());
         },
         "Bitrate changed in CBR verification mode"},
        {"truncated tail", [](Bytes& b) { b.resize(b.size() - 100); }, "Truncated frame at byte 7168"},
        {"three-byte tail", [](Bytes& b) { b.insert(b.end(), {0x0B, 0x77, 0x00}); },
         "Frame 5 @ byte 8960: too short for AC-3 syncinfo/BSI"},
        // A stereo head needs 59 bits: seven bytes are too few.
        {"seven-byte head of a stereo frame", [](Bytes& b) { b.insert(b.end(), b.begin(), b.begin() + 7); },
         "Frame 5 @ byte 8960: truncated AC-3 header"},
        {"eight-byte head of a frame", [](Bytes& b) { b.insert(b.end(), b.begin(), b.begin() + 8); },
         "Truncated frame at byte 8960"},
    };
    TempDir dir;
    const std::string path = dir.file("damaged.ac3");
    // In this process: the program's own handling of a thrown failure is
    // shown by PathsAndArgumentCount and the first case below.
    for (const Case& c : cases) {
        // Each assertion failure inside the loop is tagged with the case name.
        SCOPED_TRACE(c.name);
        Bytes stream = valid_stream();
        c.damage(stream);
        tq::testing::write_file_bytes(path, stream);
        std::ostringstream summary;
        // The call runs in-process so the exception text is checked directly. The summary must
        // stay empty because it is printed only after every frame passes.
        tq::testing::expect_throw_message<std::runtime_error>([&] { verify_ac3_file(path, summary); }, c.message);
        EXPECT_EQ(summary.str(), "");
    }
    Bytes stream = valid_stream();
    cases[0].damage(stream);
    tq::testing::write_file_bytes(path, stream);
    // The same damage through the built program shows the error mapped to exit code 2, with
    // "Error: " and the message on stderr and nothing on stdout.
    const auto r = test::run_tq_ac3({"--verify", path});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Error: CRC1 failed at frame 3\n");
    EXPECT_EQ(r.out, "");
}

// A directory fails like a missing path, with exit 2. A wrong argument count exits 1 with the
// usage text on stdout instead.
TEST(Ac3Verify, PathsAndArgumentCount) {
    TempDir dir;
    const std::string empty = dir.file("empty.ac3");
    tq::testing::write_file_bytes(empty, {});
    const std::string missing = dir.file("missing.ac3");
    struct Case {
        std::string path, message;
    };
    for (const Case& c : {Case{empty, "Empty AC-3 file"}, Case{missing, "Cannot open AC-3 input: " + missing},
                          Case{dir.path(), "Cannot open AC-3 input: " + dir.path()}}) {
        const auto r = test::run_tq_ac3({"--verify", c.path});
        EXPECT_EQ(r.exit_code, 2) << c.path;
        EXPECT_EQ(r.err, "Error: " + c.message + "\n");
    }
    for (const auto& args : {std::vector<std::string>{"--verify"}, std::vector<std::string>{"--verify", empty, empty}}) {
        const auto r = test::run_tq_ac3(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out.rfind("Usage: tq-ac3 ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace tq::ac3
