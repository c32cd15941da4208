// Ctrl+C (and SIGTERM, SIGHUP) end to end: the signal sent to the built
// program once it shows that it is working on a long input (a sparse file, so
// making it costs nothing). A cancelled decode says "Cancelled.", exits 1 and
// leaves no output; a cancelled pre-check exits 128 + the signal (130 for
// Ctrl+C).
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hdcd_fixture.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::testing::TempDir;

// A 16-bit stereo RIFF file announcing `data_bytes` of audio: `head` as
// written samples, the rest a hole of zeros (silence).
void write_long_wav(const std::string& path, const std::vector<std::int32_t>& head, std::uint32_t data_bytes) {
    tq::testing::WavShape shape;
    shape.sample_rate = 44100;
    std::vector<std::uint8_t> bytes = tq::testing::make_wav(shape, head);
    for (int i = 0; i < 4; ++i) bytes[40 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(data_bytes >> (8 * i));
    tq::testing::write_file_bytes(path, bytes);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(44 + std::uint64_t{data_bytes})), 0);
}

TEST(Sigint, DuringDecodeCancelsAndRemovesTheOutput) {
    TempDir dir;
    // HDCD at the start passes the pre-check at once; about 3 hours of audio follow.
    write_long_wav(dir.file("long.wav"), hdcd_fixture::lle_samples(44100), 0x7FF00000u);
    // A file that stood at the output is replaced only by a finished output.
    const std::vector<std::uint8_t> old_bytes = {'o', 'l', 'd'};
    tq::testing::write_file_bytes(dir.file("old.flac"), old_bytes);
    struct Case {
        int signal_number;
        const char* output;
        bool overwrite;
    };
    const Case cases[] = {{SIGINT, "out.wav", false}, {SIGINT, "out.flac", false}, {SIGTERM, "out.wav", false},
                          {SIGTERM, "old.flac", true}, {SIGHUP, "out.flac", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + " " + c.output);
        std::vector<std::string> argv = {TQ_HDCD_EXE, dir.file("long.wav"), dir.file(c.output)};
        if (c.overwrite) argv.push_back("--overwrite");
        const auto r = tq::testing::run_process_with_signal(
            argv, c.signal_number,
            [](const std::string&, const std::string& err) { return err.find("Progress:") != std::string::npos; });
        ASSERT_TRUE(r.signalled) << r.result.err;
        EXPECT_EQ(r.killed_by, 0);
        EXPECT_EQ(r.result.exit_code, 1) << r.result.err;
        EXPECT_NE(r.result.err.find("\nCancelled.\n"), std::string::npos) << r.result.err;
        EXPECT_EQ(r.result.out.find("Complete."), std::string::npos);
        if (c.overwrite) {
            EXPECT_EQ(tq::testing::read_file_bytes(dir.file(c.output)), old_bytes);
        } else {
            EXPECT_FALSE(tq::testing::file_exists(dir.file(c.output)));
        }
        EXPECT_EQ(tq::testing::directory_names(dir.path()), (std::set<std::string>{"long.wav", "old.flac"}));
    }
}

TEST(Sigint, DuringThePreCheckExitsWithTheSignal) {
    TempDir dir;
    // No HDCD anywhere: the pre-check would read all of its 4 GiB.
    write_long_wav(dir.file("long.wav"), hdcd_fixture::silence(1000), 0xFFFFF000u);
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        const auto r = tq::testing::run_process_with_signal(
            {TQ_HDCD_EXE, dir.file("long.wav"), dir.file("out.wav")}, signal_number,
            [](const std::string& out, const std::string&) {
                return out.find("Checking for HDCD... ") != std::string::npos;
            });
        ASSERT_TRUE(r.signalled);
        EXPECT_EQ(r.killed_by, 0);
        EXPECT_EQ(r.result.exit_code, 128 + signal_number) << r.result.err;
        EXPECT_EQ(r.result.out, "Checking for HDCD... cancelled\n");
        EXPECT_EQ(r.result.err, "Cancelled.\n");
        EXPECT_FALSE(tq::testing::file_exists(dir.file("out.wav")));
    }
}

}  // namespace
