// tq-dts-wav x.wav y.mka on carriers of real tq-dts streams, judged by the
// Matroska tools and ffprobe.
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

// A 14-bit carrier is muxed still packed: the packets are its words as stored.
TEST(MatroskaMux, FourteenBitFramesStayPacked) {
    TQ_REQUIRE_TOOL("mkvextract");
    const Bytes& stream = dtswav::testing::encoded_dts_stream();
    const Bytes packed = dtswav::testing::to_14bit(stream, false);
    TempDir dir;
    write_file_bytes(dir.file("in.wav"), dtswav::testing::wrap_in_wav(packed, 16));
    const ProcessResult r = run_process({TQ_DTSWAV_EXE, "--quiet", dir.file("in.wav"), dir.file("out.mka")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(run_process({"mkvextract", dir.file("out.mka"), "tracks", "0:" + dir.file("back.dts")}).exit_code, 0);
    EXPECT_EQ(read_file_bytes(dir.file("back.dts")), packed);
}

// Frames that do not decode fail the probe before any output exists; FFmpeg's
// own complaint may stand before our lines, but not under --quiet.
TEST(MatroskaMux, UndecodableFramesLeaveNoFile) {
    Bytes junk_frames = dtswav::testing::encoded_dts_stream();
    for (std::size_t i = 16; i < junk_frames.size(); ++i) junk_frames[i] = static_cast<std::uint8_t>(i * 7);
    TempDir dir;
    write_file_bytes(dir.file("in.dts"), junk_frames);
    const std::string ours =
        "Error: DTS probe packet rejected: Invalid data found when processing input\n"
        "No output file should be trusted if conversion was interrupted.\n";
    ProcessResult r = run_process({TQ_DTSWAV_EXE, dir.file("in.dts"), dir.file("out.mka")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.ends_with(ours)) << r.err;
    r = run_process({TQ_DTSWAV_EXE, "--quiet", dir.file("in.dts"), dir.file("out.mka")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, ours);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("out.mka")));
}

TEST(MatroskaMux, CarriersMuxWithTagsInTheirStoredPacking) {
    TQ_REQUIRE_TOOL("mkvinfo");
    TQ_REQUIRE_TOOL("mkvextract");
    TQ_REQUIRE_TOOL("ffprobe");
    const Bytes& stream = dtswav::testing::encoded_dts_stream();
    const std::size_t frames = dtswav::testing::frame_offsets(stream).size();
    for (const bool little_endian : {false, true}) {
        SCOPED_TRACE(little_endian ? "16-bit little-endian" : "16-bit big-endian");
        TempDir dir;
        const Bytes payload = little_endian ? dtswav::testing::to_le16(stream) : stream;
        write_file_bytes(dir.file("in.wav"), dtswav::testing::wrap_in_wav(payload, 4000, 2352));
        const ProcessResult r =
            run_process({TQ_DTSWAV_EXE, dir.file("in.wav"), dir.file("out.mka"), "--title", "-Opening-", "--artist",
                         "Ann Example", "--tracktotal", "12", "--year", "2026"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // tq-dts frames carry 1024 samples at 48 kHz.
        EXPECT_NE(r.out.find("Operation: lossless DTS -> Matroska mux\nDTS frames: " + std::to_string(frames) +
                             "\nMatroska timestamps: 48000 Hz sample clock -> muxer time base 1/1000, 1024 "
                             "samples/frame\nDuration: 0.106667 seconds\nDTS bitstream copied without audio "
                             "re-encoding\n\nConversion complete.\n"),
                  std::string::npos)
            << r.out;

        const ProcessResult info = run_process({"mkvinfo", dir.file("out.mka")});
        EXPECT_NE(info.out.find("Codec ID: A_DTS"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Sampling frequency: 48000"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Channels: 2"), std::string::npos) << info.out;

        // The packets are the payload from the sync on, as stored (the parser
        // hands the carrier's zero tail on with the last frame).
        ASSERT_EQ(run_process({"mkvextract", dir.file("out.mka"), "tracks", "0:" + dir.file("back.dts")}).exit_code, 0);
        Bytes expected = payload;
        expected.resize(payload.size() + 2352, 0);
        EXPECT_EQ(read_file_bytes(dir.file("back.dts")), expected);

        // One ffprobe run for the container's tags and duration.
        const ProcessResult probe = run_process({"ffprobe", "-v", "error", "-show_entries",
                                                 "format=duration:format_tags", "-of", "default=nw=1",
                                                 dir.file("out.mka")});
        for (const char* line : {"TAG:ENCODER=TQ-DTS-WAV 1.0.1.0\n", "TAG:title=-Opening-\n",
                                 "TAG:ARTIST=Ann Example\n", "TAG:TRACKTOTAL=12\n", "TAG:DATE=2026\n"}) {
            EXPECT_NE(probe.out.find(line), std::string::npos) << line << " in\n" << probe.out;
        }
        const std::size_t at = probe.out.find("duration=");
        ASSERT_NE(at, std::string::npos) << probe.out;
        EXPECT_NEAR(std::stod(probe.out.substr(at + 9)), frames * 1024 / 48000.0, 0.0011);
    }
}

}  // namespace
}  // namespace tq::dtswav
