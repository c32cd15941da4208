// The output file's creation, the same-file refusal and the checked close.
#include "dts/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <stdexcept>
#include <string>

#include "testing/temp_dir.h"

namespace {

using namespace tq::dts;

using tq::platform::StagedFileStream;

std::string message_of(void (*fn)(StagedFileStream&), StagedFileStream& out) {
    try {
        fn(out);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(OutputFile, CloseIsChecked) {
    tq::testing::TempDir dir;
    StagedFileStream good(dir.file("a.dts"), "tq-dts");
    create_output_file(good, dir.file("a.dts"));
    good.stream() << "abc";
    EXPECT_EQ(message_of(finish_output_file, good), "");
    EXPECT_EQ(tq::testing::file_size(dir.file("a.dts")), 3u);

    // The stream buffers what is written, so a full disk shows only at the final flush.
    // (End to end, `tq-dts in.wav /dev/full` fails once an encoding path writes frames:
    // main finishes the output through finish_output_file after the path returns.)
    StagedFileStream full("/dev/full", "tq-dts");
    create_output_file(full, "/dev/full");
    full.stream().write("frame", 5);
    ASSERT_TRUE(full.stream().good());
    EXPECT_EQ(message_of(finish_output_file, full), "failed writing DTS output: No space left on device");

    // A stream that already failed a write fails its finish too, and leaves nothing.
    StagedFileStream failed(dir.file("b.dts"), "tq-dts");
    create_output_file(failed, dir.file("b.dts"));
    failed.stream().setstate(std::ios::badbit);
    EXPECT_EQ(message_of(finish_output_file, failed), "failed writing DTS output: the output stream failed");
    EXPECT_EQ(tq::testing::directory_names(dir.path()), (std::set<std::string>{"a.dts"}));
}

TEST(OutputFile, CreateAndSameFileRule) {
    tq::testing::TempDir dir;
    try {
        StagedFileStream out(dir.file("missing/x.dts"), "tq-dts");
        create_output_file(out, dir.file("missing/x.dts"));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot create output DTS: " + dir.file("missing/x.dts") + ": No such file or directory");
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
