// An input cut while tq-hdcd reads it: the run fails with the bytes the file
// no longer gives and leaves no output. The program is held at a known point
// without any timing: its standard error is a one-page pipe that the test
// stops reading, so the progress line it draws after every block can run at
// most a page ahead of what the test has read; the file is cut well past
// that point, then the pipe is drained again and the run goes on to the cut.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "hdcd/drivers/driver_block.h"
#include "hdcd_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::testing::TempDir;

// A 16-bit stereo RIFF file announcing `data_bytes` of audio: the HDCD
// signal first, then a hole of zeros (silence) up to the announced end.
void write_long_wav(const std::string& path, std::uint32_t data_bytes) {
    tq::testing::WavShape shape;
    shape.sample_rate = 44100;
    std::vector<std::uint8_t> bytes = tq::testing::make_wav(shape, hdcd_fixture::lle_samples(44100));
    for (int i = 0; i < 4; ++i) bytes[40 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(data_bytes >> (8 * i));
    tq::testing::write_file_bytes(path, bytes);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(44 + std::uint64_t{data_bytes})), 0);
}

TEST(CutInput, AnInputCutDuringTheRunFailsWithoutOutput) {
    TempDir dir;
    const std::string input = dir.file("long.wav");
    const std::uint32_t announced = 0x7FF00000u;  // about 3 hours
    write_long_wav(input, announced);
    const std::string output = dir.file("out.wav");

    int err_pipe[2];
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    const int page = fcntl(err_pipe[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(page, 0) << "the pipe's size cannot be set";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0 || dup2(err_pipe[1], STDERR_FILENO) < 0) _exit(127);
        signal(SIGPIPE, SIG_DFL);
        execl(TQ_HDCD_EXE, TQ_HDCD_EXE, input.c_str(), output.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err_pipe[1]);

    // Read a little at a time until the first progress line: from there the
    // program can draw at most `page` more bytes of it before it waits.
    std::string err;
    char buffer[64];
    while (err.find("Progress:") == std::string::npos) {
        const ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << err;
        err.append(buffer, static_cast<std::size_t>(n));
    }
    // Each block draws "\rProgress: %3d%%" (15 bytes): the blocks it can have
    // read by now, with room to spare, and a cut at twice that.
    const std::uint64_t blocks_ahead = (static_cast<std::uint64_t>(page) + err.size()) / 15 + 2;
    const std::uint64_t cut = 2 * blocks_ahead * tq::hdcd::kDriverBlockFrames * 4;
    ASSERT_LT(cut, announced);
    ASSERT_EQ(truncate(input.c_str(), static_cast<off_t>(44 + cut)), 0);

    for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0);
        err.append(buffer, static_cast<std::size_t>(n));
    }
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    const std::string reason =
        "Error: WAV input ends before its stated data size (" + std::to_string(announced - cut) + " bytes missing).\n";
    ASSERT_GE(err.size(), reason.size()) << err;
    EXPECT_EQ(err.substr(err.size() - reason.size()), reason);
    EXPECT_FALSE(tq::testing::file_exists(output));
    EXPECT_EQ(tq::testing::directory_names(dir.path()), std::set<std::string>{"long.wav"});
}

}  // namespace
