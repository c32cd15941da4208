#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fstream>

#include "numeric/det_math.h"
#include "platform/executable_path.h"
#include "platform/file_identity.h"
#include "platform/file_replace.h"
#include "platform/flac_library.h"
#include "platform/memory_budget.h"
#include "platform/seekable_output.h"
#include "testing/temp_dir.h"

namespace {

TEST(Platform, ExecutablePathPointsAtThisProgram) {
    const std::string path = tq::platform::executable_path();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("common_tests"), std::string::npos);
    EXPECT_EQ(tq::platform::executable_directory() + "/common_tests", path);
}

TEST(Platform, SameFileAndLexicalPaths) {
    tq::testing::TempDir dir;
    const std::string a = dir.file("a.wav");
    tq::testing::write_file_bytes(a, {1, 2, 3});
    ASSERT_EQ(symlink(a.c_str(), dir.file("link.wav").c_str()), 0);
    EXPECT_TRUE(tq::platform::same_existing_file(a, dir.file("link.wav")));
    EXPECT_TRUE(tq::platform::same_existing_file(a, dir.path() + "/./x/../a.wav") ==
                false);  // "x" does not exist, so the path does not resolve
    EXPECT_FALSE(tq::platform::same_existing_file(a, dir.file("missing.wav")));
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    EXPECT_TRUE(tq::platform::path_entry_exists(dir.file("dangling")));
    EXPECT_FALSE(tq::platform::path_entry_exists(dir.file("nowhere")));
    EXPECT_EQ(tq::platform::absolute_lexical_path("/a/./b//c/../d"), "/a/b/d");
    EXPECT_EQ(tq::platform::absolute_lexical_path("/.."), "/");
}

// With replace the move goes over the target; without, a file at the
// target stays and the move fails with EEXIST.
TEST(Platform, MoveFileReplacesOnlyWhenAsked) {
    tq::testing::TempDir dir;
    tq::testing::write_file_bytes(dir.file("tmp"), {9, 9});
    tq::testing::write_file_bytes(dir.file("out"), {1});
    EXPECT_FALSE(tq::platform::move_file(dir.file("tmp"), dir.file("out"), false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(tq::testing::read_file_bytes(dir.file("out")), (std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(tq::platform::move_file(dir.file("tmp"), dir.file("new"), false));
    EXPECT_TRUE(tq::platform::move_file(dir.file("new"), dir.file("out"), true));
    EXPECT_EQ(tq::testing::read_file_bytes(dir.file("out")), (std::vector<std::uint8_t>{9, 9}));
    EXPECT_FALSE(tq::testing::file_exists(dir.file("tmp")));
    EXPECT_FALSE(tq::testing::file_exists(dir.file("new")));
    EXPECT_FALSE(tq::platform::move_file(dir.file("tmp"), dir.file("out"), true));
}

// A pipe, a socket and a link to a pipe cannot be sought; nothing yet, a
// file, a folder and /dev/null (which seeks) can.
TEST(Platform, OutputsThatCannotBeSought) {
    tq::testing::TempDir dir;
    using tq::platform::output_can_seek;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.file("fifo").c_str(), dir.file("fifo-link").c_str()), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = dir.file("sock");
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    tq::testing::write_file_bytes(dir.file("file"), {1});
    EXPECT_FALSE(output_can_seek(dir.file("fifo")));
    EXPECT_FALSE(output_can_seek(dir.file("fifo-link")));
    EXPECT_FALSE(output_can_seek(sock_path));
    EXPECT_TRUE(output_can_seek(dir.file("missing")));
    EXPECT_TRUE(output_can_seek(dir.file("file")));
    EXPECT_TRUE(output_can_seek(dir.path()));
    EXPECT_TRUE(output_can_seek("/dev/null"));
    close(sock);
}

TEST(Platform, SystemLibFlacLoadsWhenNoneBesideTheProgram) {
    auto load = tq::platform::load_flac_library();
    if (!load.library.is_open()) GTEST_SKIP() << "no libFLAC on this system: " << load.error;
    EXPECT_FALSE(load.found_beside_executable);
    EXPECT_NE(load.library.symbol("FLAC__stream_decoder_new"), nullptr);
}

TEST(DetMath, MatchesLongDoubleRoundedOnce) {
    // Values must be the correctly computed long double result rounded once,
    // whatever the processor; spot-check a few known values.
    EXPECT_EQ(tq::dm::cos(0.0), 1.0);
    EXPECT_EQ(tq::dm::log10(1000.0), 3.0);
    EXPECT_EQ(tq::dm::pow(2.0, 10.0), 1024.0);
    EXPECT_NEAR(tq::dm::sin(tq::dm::kPi / 6), 0.5, 1e-16);
    EXPECT_NEAR(tq::dm::db_to_amplitude(-6.0205999132796239), 0.5, 1e-15);
}

// The figure must come from the system (not the "unknown" fallback of the
// whole address range) and leave the decoded audio no more than it.
TEST(MemoryBudget, ReadsAPlausibleFigure) {
    const std::uint64_t available = tq::platform::available_memory_bytes();
    EXPECT_GT(available, std::uint64_t{1} << 20);
    EXPECT_LT(available, std::uint64_t{1} << 50);
    EXPECT_LE(tq::platform::decoded_audio_memory_budget(), available);
}

}  // namespace
