// The output file's creation, the same-file refusal and the checked close.
#include "dts/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "testing/temp_dir.h"

namespace {

using namespace tq::dts;

std::string message_of(void (*fn)(std::ofstream&), std::ofstream& out) {
    try {
        fn(out);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(OutputFile, CloseIsChecked) {
    tq::testing::TempDir dir;
    std::ofstream good = create_output_file(dir.file("a.dts"));
    good << "abc";
    EXPECT_EQ(message_of(finish_output_file, good), "");
    EXPECT_FALSE(good.is_open());
    EXPECT_EQ(tq::testing::file_size(dir.file("a.dts")), 3u);

    // The stream buffers what is written, so a full disk shows only at the final flush.
    // (End to end, `tq-dts in.wav /dev/full` fails once an encoding path writes frames:
    // main finishes the output through finish_output_file after the path returns.)
    std::ofstream full = create_output_file("/dev/full");
    full.write("frame", 5);
    ASSERT_TRUE(full.good());
    EXPECT_EQ(message_of(finish_output_file, full), "failed writing DTS output");

    // A stream that already failed a write fails its finish too.
    std::ofstream failed = create_output_file(dir.file("b.dts"));
    failed.setstate(std::ios::badbit);
    EXPECT_EQ(message_of(finish_output_file, failed), "failed writing DTS output");
}

TEST(OutputFile, CreateAndSameFileRule) {
    tq::testing::TempDir dir;
    try {
        create_output_file(dir.file("missing/x.dts"));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot create output DTS: " + dir.file("missing/x.dts"));
    }

    const std::string in = dir.file("in.wav");
    tq::testing::write_file_bytes(in, {1, 2, 3});
    EXPECT_NO_THROW(check_distinct_files(in, dir.file("new.dts")));  // not there yet
    EXPECT_NO_THROW(check_distinct_files(dir.file("gone.wav"), dir.file("gone.wav")));
    ASSERT_EQ(::link(in.c_str(), dir.file("hard").c_str()), 0);
    EXPECT_THROW(check_distinct_files(in, dir.file("hard")), std::runtime_error);
    EXPECT_THROW(check_distinct_files(in, in), std::runtime_error);
}

}  // namespace
