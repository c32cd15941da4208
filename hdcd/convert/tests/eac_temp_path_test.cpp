// The EAC temporary name: formed from the file name's last '.', beside the
// output, skipping every name that already exists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "hdcd/convert/eac_temp_path.h"
#include "testing/temp_dir.h"

namespace {

using tq::hdcd::make_eac_temp_path;

TEST(EacTempPath, NameFromTheFileNamesLastDot) {
    tq::testing::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a.b").c_str(), 0755), 0);
    const struct {
        std::string output;
        std::string expected;
    } cases[] = {
        {"A.WAV", "A.tq-hdcd-eac.tmp.WAV"},
        {"x.y.flac", "x.y.tq-hdcd-eac.tmp.flac"},
        {"noext", "noext.tq-hdcd-eac.tmp.tmp"},
        // A dot in a directory name is no extension.
        {"a.b/out", "a.b/out.tq-hdcd-eac.tmp.tmp"},
        {"a.b/t.wav", "a.b/t.tq-hdcd-eac.tmp.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        char temp[4096];
        ASSERT_EQ(make_eac_temp_path(dir.file(c.output).c_str(), temp, sizeof temp), 1);
        EXPECT_EQ(std::string(temp), dir.file(c.expected));
    }
}

TEST(EacTempPath, ExistingNamesAreSkipped) {
    tq::testing::TempDir dir;
    tq::testing::write_file_bytes(dir.file("t.tq-hdcd-eac.tmp.wav"), {1});
    // An entry that cannot be opened (a dangling link) blocks its name too.
    ASSERT_EQ(symlink("missing-target", dir.file("t.tq-hdcd-eac-1.tmp.wav").c_str()), 0);
    char temp[4096];
    ASSERT_EQ(make_eac_temp_path(dir.file("t.wav").c_str(), temp, sizeof temp), 1);
    EXPECT_EQ(std::string(temp), dir.file("t.tq-hdcd-eac-2.tmp.wav"));
}

TEST(EacTempPath, NoNameWhenTooLong) {
    const std::string output = "/tmp/" + std::string(4090, 'x') + ".wav";
    char temp[4096];
    EXPECT_EQ(make_eac_temp_path(output.c_str(), temp, sizeof temp), 0);
}

}  // namespace
