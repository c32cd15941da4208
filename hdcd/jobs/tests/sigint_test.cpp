// Ctrl+C end to end: SIGINT sent to the built program once it shows that it
// is working on a long input (a sparse file, so making it costs nothing).
// A cancelled decode says "Cancelled.", exits 1 and leaves no output; a
// cancelled pre-check exits 130.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "hdcd_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::testing::TempDir;

struct Interrupted {
    int exit_code = -1;
    bool signalled = false;  // SIGINT was sent
    std::string out;
    std::string err;
};

// Runs the program and sends SIGINT once `ready` holds for what it has
// printed so far. A run that outlives `limit` is killed (and fails the test).
Interrupted run_and_interrupt(const std::vector<std::string>& argv,
                              const std::function<bool(const std::string& out, const std::string& err)>& ready,
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
    Interrupted r;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, 200) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            }
        }
        if (!r.signalled && ready(r.out, r.err)) {
            kill(pid, SIGINT);
            r.signalled = true;
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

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
    for (const std::string out : {"out.wav", "out.flac"}) {
        SCOPED_TRACE(out);
        const auto r = run_and_interrupt({TQ_HDCD_EXE, dir.file("long.wav"), dir.file(out)},
                                         [](const std::string&, const std::string& err) {
                                             return err.find("Progress:") != std::string::npos;
                                         });
        ASSERT_TRUE(r.signalled) << r.err;
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("\nCancelled.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Complete."), std::string::npos);
        EXPECT_FALSE(tq::testing::file_exists(dir.file(out)));
    }
}

TEST(Sigint, DuringThePreCheckExits130) {
    TempDir dir;
    // No HDCD anywhere: the pre-check would read all of its 4 GiB.
    write_long_wav(dir.file("long.wav"), hdcd_fixture::silence(1000), 0xFFFFF000u);
    const auto r = run_and_interrupt({TQ_HDCD_EXE, dir.file("long.wav"), dir.file("out.wav")},
                                     [](const std::string& out, const std::string&) {
                                         return out.find("Checking for HDCD... ") != std::string::npos;
                                     });
    ASSERT_TRUE(r.signalled);
    EXPECT_EQ(r.exit_code, 130) << r.err;
    EXPECT_EQ(r.out, "Checking for HDCD... cancelled\n");
    EXPECT_EQ(r.err, "Cancelled.\n");
    EXPECT_FALSE(tq::testing::file_exists(dir.file("out.wav")));
}

}  // namespace
