// The staged output every program writes through: an exclusive temporary
// file beside the destination, a fresh name when one is taken, the move over
// the destination on commit, removal on abandon and on the cleanup signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/staged_output.h"
#include "testing/temp_dir.h"

namespace tq::platform {
namespace {

using namespace tq::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Names "<dir>/t0", "<dir>/t1", "<dir>/t2": easy to plant things at.
TemporaryName numbered_in(const std::string& dir) {
    return [dir](const std::string&, unsigned attempt) {
        return attempt > 2 ? std::string() : dir + "/t" + std::to_string(attempt);
    };
}

void write_through(const StagedOutput& staged, const std::string& text) {
    ASSERT_EQ(::write(staged.descriptor(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string text_of(const std::string& path) {
    const Bytes bytes = read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A link planted at the first name and a file at the second are never opened
// nor removed: the third name is used, and the commit moves it over the
// output, which takes the old file's permissions.
TEST(StagedOutput, TakesAFreshNameAndCommitsOverTheOutput) {
    TempDir dir;
    write_file_bytes(dir.file("victim"), {'v'});
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("t0").c_str()), 0);
    write_file_bytes(dir.file("t1"), {'x'});
    write_file_bytes(dir.file("out"), {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(dir.file("out").c_str(), 0640), 0);

    StagedOutput staged(dir.file("out"), numbered_in(dir.path()));
    ASSERT_TRUE(staged.open());
    EXPECT_FALSE(staged.in_place());
    EXPECT_EQ(staged.temporary_name(), dir.file("t2"));
    write_through(staged, "new");
    EXPECT_EQ(text_of(dir.file("out")), "old");
    std::string error;
    ASSERT_TRUE(staged.commit(&error)) << error;
    EXPECT_EQ(text_of(dir.file("out")), "new");
    EXPECT_EQ(fs::status(dir.file("out")).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(text_of(dir.file("victim")), "v");
    EXPECT_EQ(text_of(dir.file("t1")), "x");
    EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"victim", "t0", "t1", "out"}));
}

TEST(StagedOutput, FailsWhenEveryNameIsTaken) {
    TempDir dir;
    for (const char* name : {"t0", "t1", "t2"}) write_file_bytes(dir.file(name), {'x'});
    StagedOutput staged(dir.file("out"), numbered_in(dir.path()));
    EXPECT_FALSE(staged.open());
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"t0", "t1", "t2"}));
}

// ".<name>.<tag>-<pid>.tmp" beside the output, then "-1", "-2" ...
TEST(StagedOutput, HiddenNamesBesideTheOutput) {
    const TemporaryName name = hidden_temporary_name("tq-x");
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(name("/a/b/out.wav", 0), "/a/b/.out.wav.tq-x-" + pid + ".tmp");
    EXPECT_EQ(name("/a/b/out.wav", 7), "/a/b/.out.wav.tq-x-" + pid + "-7.tmp");
    EXPECT_EQ(name("/a/b/out.wav", 1000), "");

    // A 255-byte output name: the stem is shortened so that the temporary
    // name keeps to 255 bytes, and never inside a UTF-8 character.
    const std::string suffix = ".tq-x-" + pid + "-7.tmp";
    const std::string ascii(255, 'n');
    EXPECT_EQ(name("/a/" + ascii, 7), "/a/." + ascii.substr(0, 254 - suffix.size()) + suffix);
    std::string accents;
    while (accents.size() < 255) accents += "\xC3\xA9";
    accents.resize(255);
    const std::string shortened = fs::path(name("/a/" + accents, 7)).filename().string();
    EXPECT_LE(shortened.size(), 255u);
    EXPECT_EQ(shortened.substr(shortened.size() - suffix.size()), suffix);
    const std::string stem = shortened.substr(1, shortened.size() - 1 - suffix.size());
    EXPECT_EQ(stem.size() % 2, 0u);
    EXPECT_EQ(accents.compare(0, stem.size(), stem), 0);
}

// Without replace, a file that appeared at the output while the run wrote
// stays: the commit refuses it and says so; the temporary file goes.
TEST(StagedOutput, KeepingAnExistingOutputRefusesTheCommit) {
    TempDir dir;
    StagedOutput staged(dir.file("out"), numbered_in(dir.path()), ExistingOutput::keep);
    ASSERT_TRUE(staged.open());
    write_through(staged, "new");
    write_file_bytes(dir.file("out"), {'r', 'i', 'v', 'a', 'l'});
    std::string error;
    EXPECT_FALSE(staged.commit(&error));
    EXPECT_TRUE(staged.found_existing_output());
    EXPECT_EQ(error, "File exists");
    staged.abandon();
    EXPECT_EQ(text_of(dir.file("out")), "rival");
    EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"out"}));
}

// Abandoned (or destroyed uncommitted): the temporary file goes, the output stays.
TEST(StagedOutput, AbandonRemovesOnlyTheTemporaryFile) {
    TempDir dir;
    write_file_bytes(dir.file("out"), {'o', 'l', 'd'});
    {
        StagedOutput staged(dir.file("out"), numbered_in(dir.path()));
        ASSERT_TRUE(staged.open());
        write_through(staged, "partial");
        staged.abandon();
        EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"out"}));
    }
    {
        StagedOutput staged(dir.file("new"), numbered_in(dir.path()));
        ASSERT_TRUE(staged.open());
        write_through(staged, "partial");
    }
    EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"out"}));
    EXPECT_EQ(text_of(dir.file("out")), "old");
}

// A link to a regular file is staged beside the file it points to, and the
// file is replaced: the link stays a link. A FIFO, a device, a link to
// either, an open descriptor's name (/dev/stdout, /proc/self/fd/N, even for
// a regular file) are written in place.
TEST(StagedOutput, LinksAreFollowedAndNodesWrittenInPlace) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
    write_file_bytes(dir.file("real/out"), {'o', 'l', 'd'});
    ASSERT_EQ(::symlink(dir.file("real/out").c_str(), dir.file("link").c_str()), 0);
    {
        StagedOutput staged(dir.file("link"), hidden_temporary_name("tq-x"));
        ASSERT_TRUE(staged.open());
        EXPECT_EQ(staged.temporary_name().parent_path(), fs::canonical(dir.file("real")));
        write_through(staged, "new");
        std::string error;
        ASSERT_TRUE(staged.commit(&error)) << error;
    }
    EXPECT_TRUE(fs::is_symlink(dir.file("link")));
    EXPECT_EQ(text_of(dir.file("real/out")), "new");
    EXPECT_EQ(directory_names(dir.file("real")), (std::set<std::string>{"out"}));

    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(dir.file("fifo").c_str(), dir.file("fifo-link").c_str()), 0);
    std::set<std::string> in_place = {"fifo", "fifo-link"};
    if (make_char_device(dir.file("null"), 1, 3)) in_place.insert("null");
    std::set<std::string> paths;
    for (const std::string& name : in_place) paths.insert(dir.file(name));
    const int fd = ::open(dir.file("real/out").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer open
    ASSERT_GE(reader, 0);
    paths.insert("/proc/self/fd/" + std::to_string(fd));
    paths.insert("/dev/fd/" + std::to_string(fd));
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        StagedOutput staged(path, hidden_temporary_name("tq-x"));
        ASSERT_TRUE(staged.open());
        EXPECT_TRUE(staged.in_place());
        EXPECT_GE(staged.descriptor(), 0);
        EXPECT_TRUE(staged.temporary_name().empty());
    }
    ::close(reader);
    ::close(fd);
}

// In a child: the cleanup installed (SIGTERM ignored first when asked), a
// staged output open (and committed when asked), then the signal raised.
// Returns the child's status.
int raise_while_staged(const std::string& output, int signal_number, bool ignore_first, bool committed = false) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (ignore_first) std::signal(signal_number, SIG_IGN);
        install_staged_output_cleanup();
        {
            StagedOutput staged(output, hidden_temporary_name("tq-x"));
            if (!staged.open()) ::_exit(1);
            std::string error;
            if (committed && (::write(staged.descriptor(), "new", 3) != 3 || !staged.commit(&error))) ::_exit(2);
            std::raise(signal_number);
        }
        ::_exit(0);  // only when the signal was ignored
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(StagedOutput, CleanupSignalsRemoveTheTemporaryFileAndExit) {
    TempDir dir;
    write_file_bytes(dir.file("out"), {'o', 'l', 'd'});
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const int status = raise_while_staged(dir.file("out"), signal_number, false);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
        EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"out"}));
    }
    // Once the new output is in place, the exit code says so: 0.
    const int after_commit = raise_while_staged(dir.file("out"), SIGINT, false, true);
    ASSERT_TRUE(WIFEXITED(after_commit));
    EXPECT_EQ(WEXITSTATUS(after_commit), 0);
    EXPECT_EQ(text_of(dir.file("out")), "new");
    write_file_bytes(dir.file("out"), {'o', 'l', 'd'});
    EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"out"}));
    // Ignored before the cleanup is installed (nohup): still ignored, the run goes on.
    const int status = raise_while_staged(dir.file("out"), SIGTERM, true);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"out"}));
    EXPECT_EQ(text_of(dir.file("out")), "old");
}

// The process id of a child that has ended: no process has it (until the
// system hands it out again, which a test run does not wait for).
pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// What a killed run leaves is removed by the next run of the same output:
// a hidden temporary name of that output (shortened stem and numbered tries
// included) whose process is gone and whose lock is free. A live process's
// temporary, one whose lock is held, another output's, and names that only
// look alike stay.
TEST(StagedOutput, RemovesTemporariesOfKilledRunsOfTheSameOutput) {
    TempDir dir;
    const std::string gone = std::to_string(ended_process());
    const std::string alive = std::to_string(::getppid());
    const std::set<std::string> stale = {
        ".out.wav.tq-dts-wav-" + gone + ".tmp",
        ".out.wav.tq-alac-" + gone + "-7.tmp",
        ".out.w.tq-hdcd-" + gone + ".tmp",  // a shortened stem
    };
    const std::set<std::string> kept = {
        ".out.wav.tq-dts-wav-" + alive + ".tmp",    // its writer lives
        ".other.wav.tq-dts-wav-" + gone + ".tmp",   // another output's
        ".out.wav.tq-dts-wav-" + gone + ".tmp.x",   // not a temporary name
        ".out.wav.other-" + gone + ".tmp",          // not one of ours
        "out.wav.tq-dts-wav-" + gone + ".tmp",      // not hidden
        ".out.wav.tq-ac3-" + gone + "-1-2.tmp",     // too many numbers
    };
    for (const std::string& name : stale) write_file_bytes(dir.file(name), {'x'});
    for (const std::string& name : kept) write_file_bytes(dir.file(name), {'x'});
    // A writer in another process namespace would hold its lock.
    const std::string locked = ".out.wav.tq-dts-" + gone + "-3.tmp";
    write_file_bytes(dir.file(locked), {'x'});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(dir.file(locked).c_str(), O_RDONLY);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    {
        StagedOutput staged(dir.file("out.wav"), hidden_temporary_name("tq-x"));
        ASSERT_TRUE(staged.open());
        std::set<std::string> expected = kept;
        expected.insert(locked);
        expected.insert(staged.temporary_name().filename().string());
        EXPECT_EQ(directory_names(dir.path()), expected);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// A chain of links that never ends and a name over 255 bytes are refused
// before anything is made, with the system's reason; nothing is created.
TEST(StagedOutput, RefusesALinkLoopAndANameOver255Bytes) {
    TempDir dir;
    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    const std::string long_name = dir.file(std::string(256, 'n'));
    for (const std::string& path : {dir.file("loop"), long_name}) {
        SCOPED_TRACE(path);
        StagedOutput staged(path, hidden_temporary_name("tq-x"));
        EXPECT_FALSE(staged.open());
        EXPECT_EQ(staged.reason(), path == long_name ? "File name too long" : "Too many levels of symbolic links");
        EXPECT_EQ(output_refusal(path), path == long_name ? ENAMETOOLONG : ELOOP);
    }
    EXPECT_EQ(output_refusal(dir.file("fine")), 0);
    EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"loop"}));
}

// A file written in place is locked while it is written: a second staged
// output of it is refused before it truncates anything.
TEST(StagedOutput, AFileWrittenInPlaceIsLocked) {
    TempDir dir;
    write_file_bytes(dir.file("out"), {'o', 'l', 'd'});
    const std::string device_like = "/dev/fd/";  // written in place, whatever it holds
    const int fd = ::open(dir.file("out").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string by_descriptor = device_like + std::to_string(fd);
    StagedOutput first(by_descriptor, hidden_temporary_name("tq-x"));
    ASSERT_TRUE(first.open());
    EXPECT_TRUE(first.in_place());
    ASSERT_EQ(::write(first.descriptor(), "new", 3), 3);
    StagedOutput second(by_descriptor, hidden_temporary_name("tq-x"));
    EXPECT_FALSE(second.open());
    EXPECT_EQ(second.reason(), "another run is writing this output");
    EXPECT_EQ(text_of(dir.file("out")), "new");
    ::close(fd);
}

}  // namespace
}  // namespace tq::platform
