// The EAC temporary name: formed from the file name's last '.', beside the
// output, skipping every name that is taken.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hdcd/convert/eac_temp_path.h"
#include "testing/temp_dir.h"

namespace {

using tq::hdcd::eac_temporary_name;

TEST(EacTempPath, NameFromTheFileNamesLastDot) {
    const struct {
        std::string output;
        std::string expected;
    } cases[] = {
        {"/d/A.WAV", "/d/A.tq-hdcd-eac.tmp.WAV"},
        {"/d/x.y.flac", "/d/x.y.tq-hdcd-eac.tmp.flac"},
        {"/d/noext", "/d/noext.tq-hdcd-eac.tmp.tmp"},
        // A dot in a directory name is no extension.
        {"/d/a.b/out", "/d/a.b/out.tq-hdcd-eac.tmp.tmp"},
        {"/d/a.b/t.wav", "/d/a.b/t.tq-hdcd-eac.tmp.wav"},
    };
    const tq::platform::TemporaryName name = eac_temporary_name();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(name(c.output, 0), c.expected);
    }
    EXPECT_EQ(name("/d/t.wav", 999), "/d/t.tq-hdcd-eac-999.tmp.wav");
    EXPECT_EQ(name("/d/t.wav", 1000), "");
    EXPECT_EQ(name("/tmp/" + std::string(4090, 'x') + ".wav", 0), "");
}

// The file is created exclusively: a file and a dangling link at the first
// two names are passed over (the link is not followed), the third is made.
TEST(EacTempPath, TakenNamesAreSkipped) {
    tq::testing::TempDir dir;
    tq::testing::write_file_bytes(dir.file("t.tq-hdcd-eac.tmp.wav"), {1});
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("t.tq-hdcd-eac-1.tmp.wav").c_str()), 0);
    tq::platform::StagedOutput staged(dir.file("t.wav"), eac_temporary_name());
    ASSERT_TRUE(staged.open());
    EXPECT_EQ(staged.temporary_name().string(), dir.file("t.tq-hdcd-eac-2.tmp.wav"));
    EXPECT_FALSE(tq::testing::file_exists(dir.file("target")));
}

}  // namespace
