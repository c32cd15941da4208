// Cover art: JPEG and PNG files come back out of the M4A byte for byte, and
// covers that cannot be embedded are refused before any output exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include "alac/m4a/m4a_writer.h"
#include "alac_e2e.h"
#include "cover_images.h"
#include "mp4_walk.h"

namespace {

using alac_test::be32;
using alac_test::find_box;
using Bytes = std::vector<std::uint8_t>;

// Each test gets its own temporary directory and a 3000-frame, 16-bit stereo tone WAV in it. The
// members initialize in declaration order, so dir exists before the wav path is built from it.
struct Workspace {
    tq::testing::TempDir dir;
    std::string wav = dir.file("in.wav");
    Workspace() {
        tq::testing::write_file_bytes(
            wav, alac_test::make_input_wav(alac_test::make_signal(alac_test::SignalKind::tones, 16, 2, 3000), 16, 2));
    }
};

TEST(Artwork, JpegAndPngAreExtractedUnchanged) {
    TQ_REQUIRE_TOOL("ffmpeg");
    struct Case {
        const char* cover_name;
        Bytes image;
        std::uint32_t data_type;
        const char* extracted_name;
    };
    // The second case checks that an upper-case name with the four-letter extension is taken the
    // same way as cover.jpg. The third number in each case is the data type code the covr entry
    // must carry for that format.
    const Case cases[] = {
        {"cover.jpg", alac_test::make_jpeg(), 13, "x.jpg"},
        {"Cover.JPEG", alac_test::make_jpeg(), 13, "y.jpg"},
        {"cover.png", alac_test::make_png(), 14, "x.png"},
    };
    Workspace w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cover_name);
        const std::string cover = w.dir.file(c.cover_name);
        // Each case writes its own output, so x.png.m4a is still there for the optional check
        // after the loop.
        const std::string out = w.dir.file(std::string(c.extracted_name) + ".m4a");
        tq::testing::write_file_bytes(cover, c.image);
        const auto r = alac_test::run_alac({w.wav, out, "--quiet", "--artwork", cover, "--title", "With cover"});
        ASSERT_EQ(r.exit_code, 0) << r.err;

        const Bytes file = tq::testing::read_file_bytes(out);
        const auto covr = find_box(file, "moov/udta/meta/ilst/covr");
        // The 24 bytes are the covr box header (8), the inner data box header (8), and its type
        // indicator and locale fields (8). The image must therefore be stored whole, with nothing
        // added.
        ASSERT_EQ(covr.size, 24 + c.image.size());
        // Offset 16 from the start of covr is the data box's type indicator field.
        EXPECT_EQ(be32(file, covr.offset + 16), c.data_type);

        const std::string extracted = w.dir.file(c.extracted_name);
        // -map 0:v selects the embedded cover as a video stream, and -c copy writes it out without
        // re-encoding, so a byte-for-byte match is possible.
        const auto x = tq::testing::run_process(
            {"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-map", "0:v", "-c", "copy", extracted});
        ASSERT_EQ(x.exit_code, 0) << x.err;
        EXPECT_EQ(tq::testing::read_file_bytes(extracted), c.image);
    }
    // This runs only where the tool is installed, against the PNG output of the last case.
    if (tq::testing::have_tool("AtomicParsley")) {
        const auto t = tq::testing::run_process({"AtomicParsley", w.dir.file("x.png.m4a"), "-t"});
        EXPECT_NE(t.out.find("Atom \"covr\" contains: 1 piece of artwork"), std::string::npos) << t.out;
    }
}

// Every case must fail with exit 1 and its exact message, print nothing on standard output, and
// leave no out.m4a behind.
TEST(Artwork, UnusableCoversAreRefusedBeforeAnyOutput) {
    Workspace w;
    const std::string gif = w.dir.file("cover.gif");
    // The content is GIF, so it is refused by format even though the file opens and is not empty.
    tq::testing::write_file_bytes(gif, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'});
    const std::string empty = w.dir.file("empty.jpg");
    tq::testing::write_file_bytes(empty, {});
    const std::string huge = w.dir.file("huge.png");  // sparse: no disk space taken
    tq::testing::write_file_bytes(huge, {});
    // truncate grows the empty file to one byte over the limit.
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(tq::kMaxArtworkBytes + 1)), 0);

    struct Case {
        std::string cover;
        const char* message;
    };
    // The extensionless "cover" is never created, yet it gets the format message and not "could
    // not open". So the name is judged before the file is opened.
    const Case cases[] = {
        {gif, "Error: artwork must be JPEG or PNG\n"},
        {w.dir.file("cover"), "Error: artwork must be JPEG or PNG\n"},
        {empty, "Error: artwork file is empty or too large\n"},
        {huge, "Error: artwork file is empty or too large\n"},
        {w.dir.file("missing.jpg"), "Error: could not open artwork file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cover);
        const std::string out = w.dir.file("out.m4a");
        const auto r = alac_test::run_alac({w.wav, out, "--artwork", c.cover});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(tq::testing::file_exists(out));
    }
}

// The limit itself: a cover of exactly 64 MiB is taken, one byte more is not.
TEST(Artwork, SixtyFourMebibytesIsTheLimit) {
    // This test drives M4aWriter directly rather than through the command line.
    tq::testing::TempDir dir;
    const std::string cover = dir.file("cover.jpg");
    tq::testing::write_file_bytes(cover, {});
    ASSERT_EQ(truncate(cover.c_str(), static_cast<off_t>(tq::kMaxArtworkBytes)), 0);
    tq::AudioFormat format;
    format.sample_rate = 44100;
    format.bits_per_sample = 16;
    format.channels = 2;
    tq::TagSet tags;
    tags.artwork = cover;
    std::string error;
    {
        tq::M4aWriter writer;
        // A successful open has loaded the whole cover: artwork() holds all kMaxArtworkBytes
        // bytes.
        EXPECT_TRUE(writer.open(dir.file("a.m4a"), format, tags, false, error)) << error;
        EXPECT_EQ(writer.artwork().size(), tq::kMaxArtworkBytes);
    }
    // The same tags are reused; only the file grows, by one byte.
    ASSERT_EQ(truncate(cover.c_str(), static_cast<off_t>(tq::kMaxArtworkBytes + 1)), 0);
    tq::M4aWriter writer;
    EXPECT_FALSE(writer.open(dir.file("b.m4a"), format, tags, false, error));
    // The writer's text has no "Error: " prefix and no newline, unlike the command-line message
    // for the same case.
    EXPECT_EQ(error, "artwork file is empty or too large");
    // A refused open leaves no output file behind.
    EXPECT_FALSE(tq::testing::file_exists(dir.file("b.m4a")));
}

}  // namespace
