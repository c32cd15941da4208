// tq-dts-wav x.wav y.dts on carriers of real tq-dts streams.
#include <gtest/gtest.h>

#include <string>

#include "dtswav/tests/dts_carrier_fixture.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace tq::dtswav {
namespace {

using namespace tq::testing;
using dtswav::testing::Bytes;

// Runs the built executable with args after the program path and returns its exit code and
// captured output.
ProcessResult run_dts_wav(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TQ_DTSWAV_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

TEST(RawExtraction, SixteenBitCarriersGiveTheEncodedStreamBack) {
    const Bytes& stream = dtswav::testing::encoded_dts_stream();
    const std::size_t frames = dtswav::testing::frame_offsets(stream).size();
    for (const bool little_endian : {false, true}) {
        SCOPED_TRACE(little_endian ? "16-bit little-endian" : "16-bit big-endian");
        TempDir dir;
        const Bytes payload = little_endian ? dtswav::testing::to_le16(stream) : stream;
        // The two numbers given to wrap_in_wav show up below as the first sync at byte 4000 and
        // 2352 bytes of carrier padding removed.
        write_file_bytes(dir.file("in.wav"), dtswav::testing::wrap_in_wav(payload, 4000, 2352));
        const ProcessResult r = run_dts_wav({dir.file("in.wav"), dir.file("out.dts")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Both byte orders must give back the original big-endian stream byte for byte: the
        // little-endian input is swapped and the padding is cut.
        EXPECT_EQ(read_file_bytes(dir.file("out.dts")), stream);
        const std::string packing = little_endian ? "little" : "big";
        // The whole report is matched as one block, so its lines and their order are pinned.
        EXPECT_NE(r.out.find("Input: DTS-in-WAV carrier, 44100 Hz, 16-bit, 2 ch\nDTS detected: Yes\nPacking: 16-bit " +
                             packing + "-endian\nFirst sync: byte 4000\nOperation: lossless DTS bitstream extraction\n"
                             "DTS frames: " + std::to_string(frames) + "\nCarrier padding removed: 2352 bytes\n"
                             "\nConversion complete.\n"),
                  std::string::npos)
            << r.out;
    }
}

// 14-bit frames come out as the parser delimits them, still packed; the
// parser hands the carrier's zero tail on with the last frame.
TEST(RawExtraction, FourteenBitCarriersKeepTheirPacking) {
    const Bytes& stream = dtswav::testing::encoded_dts_stream();
    const std::size_t frames = dtswav::testing::frame_offsets(stream).size();
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "14-bit big-endian" : "14-bit little-endian");
        TempDir dir;
        const Bytes packed = dtswav::testing::to_14bit(stream, big_endian);
        write_file_bytes(dir.file("in.wav"), dtswav::testing::wrap_in_wav(packed, 4000, 2352));
        const ProcessResult r = run_dts_wav({dir.file("in.wav"), dir.file("out.dts")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string name = big_endian ? "14-bit big-endian" : "14-bit little-endian";
        EXPECT_NE(r.out.find("Packing: " + name + "\nFirst sync: byte 4000\n"), std::string::npos) << r.out;
        // No padding line appears for 14-bit output; only a tail the parser leaves out would be
        // reported.
        EXPECT_NE(r.out.find("DTS frames: " + std::to_string(frames) + "\n14-bit DTS extracted without repacking (" +
                             name + ")\n\nConversion complete.\n"),
                  std::string::npos)
            << r.out;
        Bytes expected = packed;
        // The 14-bit path cuts nothing, so the expected output is the packed stream plus the
        // carrier's 2352 zero bytes.
        expected.resize(packed.size() + 2352, 0);
        EXPECT_EQ(read_file_bytes(dir.file("out.dts")), expected);
    }
}

// Junk between two frames: every frame after it stays, and only the padding
// after the last frame is cut.
TEST(RawExtraction, JunkBetweenFramesKeepsTheFramesAfterIt) {
    const Bytes& stream = dtswav::testing::encoded_dts_stream();
    const std::vector<std::size_t> offsets = dtswav::testing::frame_offsets(stream);
    ASSERT_GE(offsets.size(), 3u);
    // 100 bytes of 0x55 go just before the third frame, so two frames come before the junk and the
    // rest follow it.
    Bytes damaged(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(offsets[2]));
    damaged.insert(damaged.end(), 100, 0x55);
    damaged.insert(damaged.end(), stream.begin() + static_cast<std::ptrdiff_t>(offsets[2]), stream.end());
    TempDir dir;
    // A little-endian carrier with the sync at byte 0 and 2352 bytes of padding makes both the
    // swap and the trim run.
    write_file_bytes(dir.file("in.wav"), dtswav::testing::wrap_in_wav(dtswav::testing::to_le16(damaged), 0, 2352));
    const ProcessResult r = run_dts_wav({dir.file("in.wav"), dir.file("out.dts")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The output equals damaged with its junk included: gaps are kept and only the trailing
    // padding goes.
    EXPECT_EQ(read_file_bytes(dir.file("out.dts")), damaged);
    // The frame count equals every original frame, which shows the walk resumed after the junk.
    EXPECT_NE(r.out.find("DTS frames: " + std::to_string(offsets.size()) +
                         "\nBytes between DTS frames kept (no frame sync): 100 bytes\n"
                         "Carrier padding removed: 2352 bytes\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace tq::dtswav
