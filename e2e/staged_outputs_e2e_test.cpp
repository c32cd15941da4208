// What a failed or stopped run of each program leaves: the old output as it
// was and nothing beside it. Every program writes a regular output through a
// temporary file beside it (beside a link's target when the output is a
// link); FIFOs and devices are written in place. Then the table of what
// users meet on ordinary set-ups: folders and files they may or may not
// write, a umask, long names, links, signals and rivals during the final
// sync, and the reasons given when a create or write fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hdcd/jobs/tests/hdcd_fixture.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using namespace tq::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- Inputs -------------------------------------------------------------

// Stereo 48 kHz 16-bit: two tones and a little noise (noise keeps the
// lossless output from shrinking to nothing).
Bytes music_wav(double seconds) {
    const std::size_t frames = static_cast<std::size_t>(seconds * 48000);
    std::vector<double> left = sine(440.0, 48000, frames, 0.3);
    std::vector<double> right = sine(660.0, 48000, frames, 0.3);
    const std::vector<double> noise = white_noise(frames, 0.05, 7);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] += noise[i];
        right[i] -= noise[i];
    }
    return make_wav_from_doubles(WavShape{}, interleave({left, right}));
}

// The first half of a file: a WAVE whose data chunk claims more, a FLAC
// stream that ends inside a frame.
Bytes cut(const Bytes& whole) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)); }

// A DTS stream whose frame past the middle has its header overwritten: the
// frames before it decode, that one is refused.
Bytes broken_frame(Bytes stream) {
    const Bytes sync = {0x7F, 0xFE, 0x80, 0x01};
    const auto at = std::search(stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2), stream.end(),
                                sync.begin(), sync.end());
    EXPECT_LT(at + 12, stream.end());
    std::fill(at + 4, at + 12, 0xFF);
    return stream;
}

// The five programs, each with the input it converts and the options that
// let it replace an existing output quietly.
struct Program {
    std::string name;
    std::string exe;
    std::string input_ext;
    std::string output_ext;
    std::vector<std::string> (*args)(const std::string& in, const std::string& out);
};

const std::vector<Program>& programs() {
    static const std::vector<Program> list = {
        {"tq-dts", TQ_DTS_EXE, ".wav", ".dts",
         [](const std::string& in, const std::string& out) { return std::vector<std::string>{in, out, "-q"}; }},
        {"tq-ac3", TQ_AC3_EXE, ".wav", ".ac3",
         [](const std::string& in, const std::string& out) { return std::vector<std::string>{in, out, "--quiet"}; }},
        {"tq-alac", TQ_ALAC_EXE, ".wav", ".m4a",
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{in, out, "--quiet", "--overwrite"};
         }},
        {"tq-dts-wav", TQ_DTSWAV_EXE, ".dts", ".wav",
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{"--quiet", "--overwrite", in, out};
         }},
        {"tq-hdcd", TQ_HDCD_EXE, ".flac", ".wav",
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{in, out, "--quiet", "--overwrite"};
         }},
    };
    return list;
}

std::vector<std::string> command(const Program& p, const std::string& in, const std::string& out) {
    std::vector<std::string> argv{p.exe};
    for (const std::string& a : p.args(in, out)) argv.push_back(a);
    return argv;
}

// Inputs made once: for each program the whole input of `seconds`, and
// inputs that fail: "garbage", and "broken", found only once output was
// written (a cut WAVE; for tq-hdcd, which converts what a cut WAVE holds, a
// cut FLAC; for tq-dts-wav, which skips a last frame cut short, a broken
// frame in the middle).
class Inputs {
public:
    // Writes the program's input of the given kind into `path`.
    static void write(const Program& p, const std::string& kind, const std::string& path, double seconds = 3) {
        write_file_bytes(path, bytes(p, kind, seconds));
    }

private:
    static const Bytes& bytes(const Program& p, const std::string& kind, double seconds) {
        static std::map<std::string, Bytes> made;
        const std::string key = p.name + "/" + kind + "/" + std::to_string(seconds);
        if (auto it = made.find(key); it != made.end()) return it->second;
        Bytes b;
        if (kind == "garbage") {
            b.assign(4096, 0x5A);
        } else if (p.name == "tq-hdcd") {
            TempDir dir;
            hdcd_fixture::write_wav16(dir.file("h.wav"),
                                      hdcd_fixture::lle_samples(static_cast<std::size_t>(seconds * 44100)));
            const ProcessResult r = encode_flac_with_tool(dir.file("h.wav"), dir.file("h.flac"));
            EXPECT_EQ(r.exit_code, 0) << r.err;
            b = read_file_bytes(dir.file("h.flac"));
        } else if (p.name == "tq-dts-wav") {
            b = dts_stream(seconds);
        } else {
            b = music_wav(seconds);
        }
        if (kind == "broken") b = p.name == "tq-dts-wav" ? broken_frame(b) : cut(b);
        return made[key] = std::move(b);
    }

    // A DTS stream of the music made by tq-dts.
    static Bytes dts_stream(double seconds) {
        TempDir dir;
        write_file_bytes(dir.file("in.wav"), music_wav(seconds));
        const ProcessResult r = run_process({TQ_DTS_EXE, dir.file("in.wav"), dir.file("out.dts"), "-q"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return read_file_bytes(dir.file("out.dts"));
    }
};

// What stood at the output before the run: 20 KB that no program writes.
Bytes old_output() {
    Bytes b(20000);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>('a' + i % 23);
    return b;
}

// ---- Failed runs ----------------------------------------------------------

// A missing, a garbage and a broken input over an existing output: the run
// fails, the old output is byte for byte what it was, and the folder holds
// nothing new. Where the output is a link to a regular file, the file it
// points to is the one kept, and the link stays a link.
TEST(StagedOutputs, FailedRunsLeaveTheOldOutputAndNothingBeside) {
    TQ_REQUIRE_TOOL("flac");  // tq-hdcd's input
    const Bytes old = old_output();
    for (const Program& p : programs()) {
        for (const std::string kind : {"missing", "garbage", "broken"}) {
            SCOPED_TRACE(p.name + " " + kind);
            TempDir dir;
            const std::string in = dir.file("in" + p.input_ext);
            if (kind != "missing") Inputs::write(p, kind, in);
            const std::string out = dir.file("old" + p.output_ext);
            write_file_bytes(out, old);
            const std::set<std::string> before = directory_names(dir.path());
            const ProcessResult r = run_process(command(p, in, out));
            EXPECT_NE(r.exit_code, 0);
            EXPECT_EQ(read_file_bytes(out), old);
            EXPECT_EQ(directory_names(dir.path()), before);
        }
    }
}

TEST(StagedOutputs, LinksToRegularFilesStayLinks) {
    TQ_REQUIRE_TOOL("flac");  // tq-hdcd's input
    const Bytes old = old_output();
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
        const std::string target = dir.file("real/old" + p.output_ext);
        const std::string link = dir.file("link" + p.output_ext);
        write_file_bytes(target, old);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        Inputs::write(p, "broken", dir.file("broken" + p.input_ext));
        Inputs::write(p, "whole", dir.file("in" + p.input_ext));
        const std::set<std::string> names = {"real", "link" + p.output_ext, "broken" + p.input_ext, "in" + p.input_ext};

        const ProcessResult failed = run_process(command(p, dir.file("broken" + p.input_ext), link));
        EXPECT_NE(failed.exit_code, 0);
        EXPECT_EQ(read_file_bytes(target), old);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(directory_names(dir.path()), names);
        EXPECT_EQ(directory_names(dir.file("real")), (std::set<std::string>{"old" + p.output_ext}));

        const ProcessResult done = run_process(command(p, dir.file("in" + p.input_ext), link));
        EXPECT_EQ(done.exit_code, 0) << done.err;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link).string(), target);
        EXPECT_GT(file_size(target), 1000u);
        EXPECT_NE(read_file_bytes(target), old);
        EXPECT_EQ(directory_names(dir.path()), names);
        EXPECT_EQ(directory_names(dir.file("real")), (std::set<std::string>{"old" + p.output_ext}));
    }
}

// ---- A full disk ------------------------------------------------------------

// A 64 KiB tmpfs mounted in the test's folder, unmounted whatever happens.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& path) : path_(path) {
        ::mkdir(path.c_str(), 0755);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

// An old output of 20 KB on a 64 KiB disk, and a conversion whose output
// does not fit beside it: a failure, the old output intact, nothing left.
TEST(StagedOutputs, AFullDiskLeavesTheOldOutput) {
    TQ_REQUIRE_TOOL("flac");  // tq-hdcd's input
    TempDir dir;
    SmallDisk disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is refused here (" << disk.error() << ")";
    const Bytes old = old_output();
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        const std::string in = dir.file("in-" + p.name + p.input_ext);
        Inputs::write(p, "whole", in);
        const std::string out = dir.file("disk/old" + p.output_ext);
        write_file_bytes(out, old);
        const ProcessResult r = run_process(command(p, in, out));
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(read_file_bytes(out), old);
        EXPECT_EQ(directory_names(dir.file("disk")), (std::set<std::string>{"old" + p.output_ext}));
        fs::remove(out);
    }
}

// ---- Signals ------------------------------------------------------------------

// The programs run with the test hooks preloaded (e2e/sync_hook_preload.cpp;
// the sanitizers' runtime then cannot come first, it is told so), every
// signal at its default action and `name` set to `value`.
ProcessOptions with_hook(const std::string& name, const std::string& value) {
    ProcessOptions options;
    options.env.push_back({"LD_PRELOAD", TQ_SYNC_HOOK});
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env.push_back({"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"});
    options.env.push_back({name, value});
    options.default_signals = true;
    return options;
}

// The program stops itself with `signal_number` once the file it writes
// holds 64 KiB: the signal arrives while the output is written, however fast
// or slow the machine.
ProcessOptions signal_after_64_kib(int signal_number) {
    return with_hook("TQ_TEST_SIGNAL_AFTER_BYTES", std::to_string(64 << 10) + ":" + std::to_string(signal_number));
}

struct SignalCase {
    int signal_number;
    bool ignored;  // the run starts with the signal ignored
};

// SIGTERM, SIGHUP and SIGINT while the output is written: the exit code is
// 128 + the signal's number, the old output is intact and the temporary file
// is gone. tq-hdcd cancels instead: "Cancelled." and its failure code. A
// run started with SIGTERM ignored (as under nohup) ignores it and finishes.
void expect_signals_leave_the_old_output(const std::string& program, const std::vector<SignalCase>& cases) {
    const Program& p = *std::find_if(programs().begin(), programs().end(),
                                     [&](const Program& q) { return q.name == program; });
    const Bytes old = old_output();
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(p.name + " " + strsignal(c.signal_number) + (c.ignored ? " ignored" : ""));
        TempDir dir;
        const std::string in = dir.file("in" + p.input_ext);
        Inputs::write(p, "whole", in, 5);
        const std::string out = dir.file("old" + p.output_ext);
        write_file_bytes(out, old);
        const std::set<std::string> known = directory_names(dir.path());
        std::vector<std::string> argv = command(p, in, out);
        if (c.ignored) argv.insert(argv.begin(), {"sh", "-c", "trap '' TERM; exec \"$@\"", "sh"});
        const ProcessResult r = run_process(argv, signal_after_64_kib(c.signal_number));
        if (c.ignored) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_NE(read_file_bytes(out), old);
        } else if (p.name == "tq-hdcd") {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.err.find("Cancelled."), std::string::npos) << r.err;
            EXPECT_EQ(read_file_bytes(out), old);
        } else {
            EXPECT_EQ(r.exit_code, 128 + c.signal_number) << r.err;
            EXPECT_EQ(read_file_bytes(out), old);
        }
        EXPECT_EQ(directory_names(dir.path()), known);
    }
}

TEST(StagedOutputs, SignalsStopTqDts) {
    expect_signals_leave_the_old_output("tq-dts", {{SIGTERM, false}, {SIGHUP, false}});
}

TEST(StagedOutputs, SignalsStopTqAc3) {
    expect_signals_leave_the_old_output("tq-ac3", {{SIGTERM, false}, {SIGINT, false}});
}

TEST(StagedOutputs, SignalsStopTqAlacUnlessIgnored) {
    expect_signals_leave_the_old_output("tq-alac", {{SIGHUP, false}, {SIGTERM, true}});
}

TEST(StagedOutputs, SignalsStopTqDtsWav) {
    expect_signals_leave_the_old_output("tq-dts-wav", {{SIGTERM, false}});
}

TEST(StagedOutputs, SignalsCancelTqHdcdUnlessIgnored) {
    TQ_REQUIRE_TOOL("flac");  // tq-hdcd's input
    expect_signals_leave_the_old_output("tq-hdcd", {{SIGHUP, false}, {SIGTERM, true}});
}

// ---- Nodes written in place ---------------------------------------------------

// A device node (as /dev/null, made in the test's folder) takes every
// program's output in place: it stays a device and nothing appears beside
// it. A FIFO takes the streams of the programs that write straight through,
// byte for byte what a regular file gets.
TEST(StagedOutputs, DevicesAndFifosAreWrittenInPlace) {
    TQ_REQUIRE_TOOL("flac");  // tq-hdcd's input
    TempDir dir;
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        const std::string in = dir.file("in-" + p.name + p.input_ext);
        Inputs::write(p, "whole", in);
        const std::string node = dir.file("null-" + p.name + p.output_ext);
        if (!make_char_device(node, 1, 3)) GTEST_SKIP() << "mknod is refused (not root): device outputs are not checked";
        const std::set<std::string> before = directory_names(dir.path());
        const ProcessResult r = run_process(command(p, in, node));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        struct stat info {};
        ASSERT_EQ(::stat(node.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
        EXPECT_EQ(directory_names(dir.path()), before);
    }
    for (const Program& p : programs()) {
        if (p.name != "tq-dts" && p.name != "tq-ac3") continue;
        SCOPED_TRACE(p.name + " FIFO");
        const std::string in = dir.file("in-" + p.name + p.input_ext);
        const std::string file = dir.file("file-" + p.name + p.output_ext);
        ASSERT_EQ(run_process(command(p, in, file)).exit_code, 0);
        const std::string fifo = dir.file("fifo-" + p.name + p.output_ext);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::set<std::string> before = directory_names(dir.path());
        Bytes received;
        std::thread reader([&] {
            std::ifstream pipe(fifo, std::ios::binary);
            received.assign(std::istreambuf_iterator<char>(pipe), std::istreambuf_iterator<char>());
        });
        const ProcessResult r = run_process(command(p, in, fifo));
        // A run that never opened the FIFO would leave the reader waiting.
        if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        reader.join();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(received, read_file_bytes(file));
        EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
        EXPECT_EQ(directory_names(dir.path()), before);
    }
}

// ---- Ordinary set-ups, one row each ------------------------------------------

// What a row needs: a folder nobody may use, the program's input, and the
// old output's bytes. When the suite runs as root, runs "as a user" drop to
// nobody, and the folders they use belong to nobody.
class Setup {
public:
    explicit Setup(const Program& p) : p_(p) {
        ::chmod(dir_.path().c_str(), 0755);
        in_ = dir_.file("in" + p.input_ext);
        Inputs::write(p, "whole", in_, 1);
        folder_ = dir_.file("f");
        ::mkdir(folder_.c_str(), 0755);
        give_to_user(folder_);
    }
    ~Setup() { ::chmod(folder_.c_str(), 0755); }  // lets the folder go, also for a normal user
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    static bool root() { return ::geteuid() == 0; }
    static void give_to_user(const std::string& path) {
        if (root()) {
            EXPECT_EQ(::lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
        }
    }
    const std::string& in() const { return in_; }
    const std::string& folder() const { return folder_; }
    std::string in_folder(const std::string& name) const { return folder_ + "/" + name; }
    std::string out() const { return in_folder("out" + p_.output_ext); }
    std::string path(const std::string& name) const { return dir_.file(name); }
    // The old output at `path`, the user's.
    void plant_old(const std::string& path, mode_t mode = 0644) const {
        write_file_bytes(path, old_output());
        give_to_user(path);
        ::chmod(path.c_str(), mode);
    }
    ProcessResult run(const std::string& out, ProcessOptions options = {}) const {
        return run_process(command(p_, in_, out), options);
    }
    ProcessResult run_as_user(const std::string& out, ProcessOptions options = {}) const {
        options.unprivileged = true;
        return run(out, options);
    }

private:
    const Program& p_;
    TempDir dir_;
    std::string in_;
    std::string folder_;
};

// A new output: written whole (more than a header), not the old bytes.
void expect_new_output(const std::string& path) {
    EXPECT_GT(file_size(path), 1000u) << path;
    if (file_exists(path)) {
        EXPECT_NE(read_file_bytes(path), old_output()) << path;
    }
}

std::set<std::string> just(const std::string& path) { return {fs::path(path).filename().string()}; }

struct Row {
    const char* name;
    void (*check)(const Program& p);
};

// The user's old output in the user's folder, the folder's mode then set to
// `mode`: the run as the user succeeds quietly with the new output, and
// nothing else is left in the folder.
void replaced_in_a_folder_of_mode(const Program& p, mode_t mode) {
    Setup s(p);
    s.plant_old(s.out());
    ::chmod(s.folder().c_str(), mode);
    const ProcessResult r = s.run_as_user(s.out());
    ::chmod(s.folder().c_str(), 0755);  // a normal user running the suite may then list it
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_new_output(s.out());
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// A file the user may write in a folder the user may not: no temporary file
// can be made beside it, so it is written in place, as a plain write would.
void writable_file_in_a_read_only_folder(const Program& p) { replaced_in_a_folder_of_mode(p, 0555); }

// A folder with write and search permission but no read (0300): it cannot
// be opened for its sync, yet the output is moved in and synced (through
// its file system).
void folder_without_read_permission(const Program& p) { replaced_in_a_folder_of_mode(p, 0300); }

// With umask 0222 the new file is read-only from birth: the writers write
// through the descriptor that created it, and the output is made 0444.
void umask_0222(const Program& p) {
    Setup s(p);
    ProcessOptions options;
    options.umask = 0222;
    const ProcessResult r = s.run_as_user(s.out(), options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_new_output(s.out());
    EXPECT_EQ(fs::status(s.out()).permissions(), static_cast<fs::perms>(0444));
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// Root replacing another user's file: the new file keeps its owner, group
// and mode.
void root_over_another_users_file(const Program& p) {
    if (!Setup::root()) GTEST_SKIP() << "only root can replace another user's file and keep its owner";
    Setup s(p);
    s.plant_old(s.out(), 0640);
    const ProcessResult r = s.run(s.out());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_new_output(s.out());
    struct stat info {};
    ASSERT_EQ(::stat(s.out().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUnprivilegedId);
    EXPECT_EQ(info.st_gid, kUnprivilegedId);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A write-protected output in a folder the user may write: refused, as cp
// would refuse it, with the reason; the file stays.
void write_protected_output(const Program& p) {
    Setup s(p);
    s.plant_old(s.out(), 0444);
    const ProcessResult r = s.run_as_user(s.out());
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(read_file_bytes(s.out()), old_output());
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// Names of 255 bytes, the longest a folder takes (ASCII, and UTF-8 whose
// shortened stem must not end inside a character): the temporary names stay
// within the limit.
void longest_output_names(const Program& p) {
    Setup s(p);
    const std::size_t stem = 255 - p.output_ext.size();
    std::string utf8;
    while (utf8.size() + 2 <= stem) utf8 += "\xC3\xA9";  // é
    utf8.resize(stem, 'x');
    for (const std::string& name : {std::string(stem, 'n') + p.output_ext, utf8 + p.output_ext}) {
        const std::string out = s.in_folder(name);
        const ProcessResult r = s.run_as_user(out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        expect_new_output(out);
        EXPECT_EQ(directory_names(s.folder()), just(out));
        fs::remove(out);
    }
}

// A link to a file not there yet: the file is made, the link stays a link.
void dangling_link(const Program& p) {
    Setup s(p);
    const std::string link = s.path("link" + p.output_ext);
    ASSERT_EQ(::symlink(("f/new" + p.output_ext).c_str(), link.c_str()), 0);
    const ProcessResult r = s.run(link);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    expect_new_output(s.in_folder("new" + p.output_ext));
    EXPECT_EQ(directory_names(s.folder()), just("new" + p.output_ext));
}

// A signal while the output's final sync is held: before the move the old
// output stands and the exit code is 128 + the signal's number; once the
// move is done the new output stands and the run exits with 0. tq-hdcd
// cancels only while it converts: once the output is written it finishes,
// with 0 and the new output.
void signal_during_the_final_sync(const Program& p) {
    struct Side {
        const char* stage;
        int signal_number;
        bool old_stands;
    };
    const bool cancels_only_while_converting = p.name == "tq-hdcd";
    for (const Side side : {Side{"file", SIGTERM, !cancels_only_while_converting}, Side{"folder", SIGINT, false},
                            Side{"folder", SIGHUP, false}}) {
        SCOPED_TRACE(std::string(side.stage) + " " + strsignal(side.signal_number));
        Setup s(p);
        s.plant_old(s.out());
        const ProcessResult r =
            s.run(s.out(), with_hook("TQ_TEST_SIGNAL_AT_SYNC",
                                          std::string(side.stage) + ":" + std::to_string(side.signal_number)));
        if (side.old_stands) {
            EXPECT_EQ(r.exit_code, 128 + side.signal_number) << r.err;
            EXPECT_EQ(read_file_bytes(s.out()), old_output());
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            expect_new_output(s.out());
        }
        EXPECT_EQ(directory_names(s.folder()), just(s.out()));
    }
}

// Without --overwrite, a file made at the output path while the run writes
// stays: the move into place never replaces a file, and the run says the
// output exists. (tq-dts and tq-ac3 always replace their output.)
void file_made_at_the_output_during_the_run(const Program& p) {
    const std::map<std::string, std::string> exists_text = {
        {"tq-alac", "output file already exists (use --overwrite)"},
        {"tq-dts-wav", "output file already exists (use --overwrite)"},
        {"tq-hdcd", "output file exists. Use --overwrite to replace it."},
    };
    const auto text = exists_text.find(p.name);
    if (text == exists_text.end()) return;
    Setup s(p);
    std::vector<std::string> argv = command(p, s.in(), s.out());
    argv.erase(std::remove(argv.begin(), argv.end(), "--overwrite"), argv.end());
    const ProcessResult r = run_process(argv, with_hook("TQ_TEST_CREATE_AT_SYNC", s.out()));
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(text->second), std::string::npos) << r.err;
    EXPECT_EQ(read_file_bytes(s.out()), Bytes({'p', 'l', 'a', 'n', 't', 'e', 'd'}));
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// A failed create or write says why, after the program's own text: a
// missing folder, a folder as the output, a folder the user may not write,
// a full disk.
void failures_say_why(const Program& p) {
    struct Texts {
        std::string create;  // "<out>" stands for the output's path
        std::string write;
    };
    const std::map<std::string, Texts> texts = {
        {"tq-dts", {"cannot create output DTS: <out>: ", "failed writing DTS output: "}},
        {"tq-ac3", {"Cannot create output: <out>: ", "Failed while writing AC-3 output: "}},
        {"tq-alac", {"could not create M4A output: ", "M4A m"}},  // media data, or metadata at the end
        {"tq-dts-wav", {"unable to create WAV output: ", "error writing WAV output: "}},
        {"tq-hdcd", {"Unable to create output file: ", "Error writing WAV output: "}},
    };
    const Texts& t = texts.at(p.name);
    Setup s(p);
    struct Case {
        std::string out;
        std::string reason;
        bool as_user;
    };
    ASSERT_EQ(::mkdir(s.path("folder" + p.output_ext).c_str(), 0755), 0);
    const std::vector<Case> create_cases = {
        {s.path("missing/out" + p.output_ext), "No such file or directory", false},
        {s.path("folder" + p.output_ext), "Is a directory", false},
        {s.in_folder("out" + p.output_ext), "Permission denied", true},
    };
    for (const Case& c : create_cases) {
        SCOPED_TRACE(c.reason);
        if (c.as_user) ::chmod(s.folder().c_str(), 0555);
        const ProcessResult r = c.as_user ? s.run_as_user(c.out) : s.run(c.out);
        ::chmod(s.folder().c_str(), 0755);
        EXPECT_NE(r.exit_code, 0);
        std::string expected = t.create;
        if (const auto at = expected.find("<out>"); at != std::string::npos) expected.replace(at, 5, c.out);
        EXPECT_NE(r.err.find(expected + c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(directory_names(s.folder()).empty());
    }
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    const std::string full_link = s.path("full" + p.output_ext);  // the programs want their extension
    ASSERT_EQ(::symlink("/dev/full", full_link.c_str()), 0);
    const ProcessResult full = s.run(full_link);
    EXPECT_NE(full.exit_code, 0);
    EXPECT_NE(full.err.find(t.write), std::string::npos) << full.err;
    EXPECT_NE(full.err.find(": No space left on device"), std::string::npos) << full.err;
}

// Each program's failure exit code and its text for an output that is its
// input.
struct SameFile {
    int exit_code;
    std::string text;
};

const SameFile& same_file_refusal(const Program& p) {
    static const std::map<std::string, SameFile> refusals = {
        {"tq-dts", {1, "input and output must be different files"}},
        {"tq-ac3", {2, "Input and output must be different files"}},
        {"tq-alac", {1, "input and output must be different files"}},
        {"tq-dts-wav", {2, "input and output must be different files"}},
        {"tq-hdcd", {1, "Error: Input and output must be different files."}},
    };
    return refusals.at(p.name);
}

// The input named as the output (by a hard link or a link to it, with the
// output's extension; tq-dts-wav also by its own name, and under --eac), in
// a folder the user may write and in one only its owner may (where the
// output would be written in place): refused before anything is opened for
// writing, the input as it was.
void input_as_output(const Program& p) {
    Setup s(p);
    const std::string in = s.in_folder("in" + p.input_ext);
    Inputs::write(p, "whole", in, 1);
    Setup::give_to_user(in);
    const Bytes original = read_file_bytes(in);
    ASSERT_EQ(::link(in.c_str(), s.in_folder("hard" + p.output_ext).c_str()), 0);
    ASSERT_EQ(::symlink(("in" + p.input_ext).c_str(), s.in_folder("soft" + p.output_ext).c_str()), 0);
    Setup::give_to_user(s.in_folder("soft" + p.output_ext));
    const std::set<std::string> names = directory_names(s.folder());
    std::vector<std::vector<std::string>> runs = {command(p, in, s.in_folder("hard" + p.output_ext)),
                                                  command(p, in, s.in_folder("soft" + p.output_ext))};
    if (p.name == "tq-dts-wav") {
        runs.push_back(command(p, in, in));
        runs.push_back({p.exe, "--eac", in, s.in_folder("hard" + p.output_ext)});
    }
    for (const mode_t folder_mode : {0755, 0555}) {
        for (const std::vector<std::string>& argv : runs) {
            SCOPED_TRACE(argv[argv.size() - 1] + " " + argv[argv.size() - 2] + ", folder of mode " +
                         std::to_string(folder_mode));
            ::chmod(s.folder().c_str(), folder_mode);
            ProcessOptions options;
            options.unprivileged = true;
            const ProcessResult r = run_process(argv, options);
            ::chmod(s.folder().c_str(), 0755);
            EXPECT_EQ(r.exit_code, same_file_refusal(p).exit_code) << r.err;
            EXPECT_NE(r.err.find(same_file_refusal(p).text), std::string::npos) << r.err;
            EXPECT_EQ(read_file_bytes(in), original);
            EXPECT_EQ(directory_names(s.folder()), names);
        }
    }
}

// tq-dts-wav --eac removes a failed output, but only what the run wrote: a
// file another run put at the output while this one failed stays.
void eac_removes_only_what_it_wrote(const Program& p) {
    if (p.name != "tq-dts-wav") return;
    Setup s(p);
    const std::string broken = s.path("broken" + p.input_ext);
    Inputs::write(p, "broken", broken);
    const ProcessResult r = run_process({p.exe, "--eac", broken, s.out()},
                                        with_hook("TQ_TEST_CREATE_AT_TEMPORARY_REMOVAL", s.out()));
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(read_file_bytes(s.out()), Bytes({'p', 'l', 'a', 'n', 't', 'e', 'd'}));
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// What a run that writes in place (a file the user may write in a folder
// the user may not) says when it does not finish: the old output is gone and
// what stands is incomplete.
std::string overwritten_text(const std::string& out) {
    return "The old output " + out + " was overwritten in place; what is left there is incomplete.\n";
}

// An in-place write stopped by SIGINT, SIGTERM or SIGHUP: the exit code of a
// stopped run (tq-hdcd: "Cancelled." and 1) and the message that the old
// output was overwritten.
void in_place_write_stopped_by_a_signal(const Program& p) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        Setup s(p);
        s.plant_old(s.out());
        ::chmod(s.folder().c_str(), 0555);
        ProcessOptions options = signal_after_64_kib(signal_number);
        options.unprivileged = true;
        const std::string in = s.path("long" + p.input_ext);
        Inputs::write(p, "whole", in, 5);
        const ProcessResult r = run_process(command(p, in, s.out()), options);
        ::chmod(s.folder().c_str(), 0755);
        EXPECT_EQ(r.exit_code, p.name == "tq-hdcd" ? 1 : 128 + signal_number) << r.err;
        EXPECT_NE(r.err.find(overwritten_text(s.out())), std::string::npos) << r.err;
        EXPECT_NE(read_file_bytes(s.out()), old_output());
        EXPECT_EQ(directory_names(s.folder()), just(s.out()));
    }
}

// An in-place write that fails (an input cut short): the failure, and the
// same message where the old output was overwritten; where the run found
// the fault before it opened the output (tq-ac3 reads a WAVE whole first),
// the old output stands and nothing says otherwise.
void in_place_write_that_fails(const Program& p) {
    Setup s(p);
    s.plant_old(s.out());
    const std::string broken = s.path("broken" + p.input_ext);
    Inputs::write(p, "broken", broken);
    ::chmod(s.folder().c_str(), 0555);
    ProcessOptions options;
    options.unprivileged = true;
    const ProcessResult r = run_process(command(p, broken, s.out()), options);
    ::chmod(s.folder().c_str(), 0755);
    EXPECT_NE(r.exit_code, 0);
    const bool old_stands = read_file_bytes(s.out()) == old_output();
    EXPECT_EQ(r.err.find(overwritten_text(s.out())) != std::string::npos, !old_stands) << r.err;
    EXPECT_EQ(old_stands, p.name == "tq-ac3");
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// Another run writing the same output in place (it holds the file's lock):
// refused with the reason before anything is truncated.
void two_runs_writing_one_output_in_place(const Program& p) {
    Setup s(p);
    s.plant_old(s.out());
    const int other_run = ::open(s.out().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other_run, 0);
    ASSERT_EQ(::flock(other_run, LOCK_EX), 0);
    ::chmod(s.folder().c_str(), 0555);
    const ProcessResult r = s.run_as_user(s.out());
    ::chmod(s.folder().c_str(), 0755);
    ::close(other_run);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("another run is writing this output"), std::string::npos) << r.err;
    EXPECT_EQ(read_file_bytes(s.out()), old_output());
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// A run killed outright (SIGKILL, as a power cut) leaves its temporary file;
// the next run of the same output removes it: nothing but the output stays.
void killed_run_then_another(const Program& p) {
    Setup s(p);
    s.plant_old(s.out());
    const std::string in = s.path("long" + p.input_ext);
    Inputs::write(p, "whole", in, 5);
    const ProcessResult killed = run_process(command(p, in, s.out()), signal_after_64_kib(SIGKILL));
    EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
    EXPECT_EQ(read_file_bytes(s.out()), old_output());
    const ProcessResult again = s.run(s.out());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    expect_new_output(s.out());
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// A link to itself at the output: refused with the system's reason, as a
// shell's ">" refuses it; the link stays.
void symbolic_link_loop(const Program& p) {
    Setup s(p);
    ASSERT_EQ(::symlink(("out" + p.output_ext).c_str(), s.out().c_str()), 0);
    const ProcessResult r = s.run(s.out());
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("Too many levels of symbolic links"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_symlink(s.out()));
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// Root, a folder where creating a file fails with EPERM (immutable) and the
// output in it writable: written in place, exit 0.
void in_place_on_eperm(const Program& p) {
    if (!Setup::root()) GTEST_SKIP() << "only root can make a folder immutable";
    const std::string chattr = find_program("chattr");
    if (chattr.empty()) GTEST_SKIP() << "chattr is not installed";
    Setup s(p);
    s.plant_old(s.out());
    const ProcessResult immutable = run_process({chattr, "+i", s.folder()});
    if (immutable.exit_code != 0) GTEST_SKIP() << "this file system takes no immutable flag: " << immutable.err;
    const ProcessResult r = s.run(s.out());
    run_process({chattr, "-i", s.folder()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_new_output(s.out());
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// A signal right after the move into place, before the run has noted its
// commit (it arrives once the signals are let through again): the new
// output stands, exit 0, nothing beside it.
void signal_right_after_the_rename(const Program& p) {
    Setup s(p);
    s.plant_old(s.out());
    const ProcessResult r = s.run(s.out(), with_hook("TQ_TEST_SIGNAL_AT_RENAME", std::to_string(SIGTERM)));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_new_output(s.out());
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// A file name of 256 bytes, one past what a folder takes: refused with the
// system's reason before the input is read (the input here is garbage, whose
// own error would come first otherwise).
void file_name_over_255_bytes(const Program& p) {
    Setup s(p);
    const std::string garbage = s.path("garbage" + p.input_ext);
    Inputs::write(p, "garbage", garbage);
    const std::string out = s.in_folder(std::string(256 - p.output_ext.size(), 'n') + p.output_ext);
    ProcessOptions options;
    options.unprivileged = true;
    const ProcessResult r = run_process(command(p, garbage, out), options);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
    EXPECT_TRUE(directory_names(s.folder()).empty());
}

// An output path of 4,080 bytes (folders of 200-byte names): a plain write
// takes it, but a temporary name beside it would pass the 4,095-byte limit
// of a path. Written in place, exit 0, nothing beside it.
void output_path_of_4080_bytes(const Program& p) {
    Setup s(p);
    std::string folder = s.folder();
    const std::string name = "out" + p.output_ext;
    while (folder.size() + 1 + 201 + 1 + name.size() <= 4080) {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    const std::string last = folder + "/" + std::string(4080 - folder.size() - 2 - name.size(), 'e');
    ASSERT_EQ(::mkdir(last.c_str(), 0755), 0);
    const std::string out = last + "/" + name;
    ASSERT_EQ(out.size(), 4080u);
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old output" : "a new output");
        if (old) write_file_bytes(out, old_output());
        const ProcessResult r = s.run(out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        expect_new_output(out);
        EXPECT_EQ(directory_names(last), just(out));
    }
    fs::remove_all(s.in_folder(std::string(200, 'd')));
}

// Another user's file (0666) in a folder with the sticky bit (1777, as the
// system's temporary folder): the user may write it but not replace it.
// Written in place, exit 0; the file keeps its owner.
void another_users_file_in_a_sticky_folder(const Program& p) {
    if (!Setup::root()) GTEST_SKIP() << "needs two users";
    Setup s(p);
    ASSERT_EQ(::chown(s.folder().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(s.folder().c_str(), 01777), 0);
    write_file_bytes(s.out(), old_output());
    ASSERT_EQ(::chmod(s.out().c_str(), 0666), 0);
    const ProcessResult r = s.run_as_user(s.out());
    ::chmod(s.folder().c_str(), 0755);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_new_output(s.out());
    struct stat info {};
    ASSERT_EQ(::stat(s.out().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// A file bind-mounted over the output: it cannot be renamed over, but it
// can be written. Written in place (into the mounted file), exit 0.
void bind_mounted_output(const Program& p) {
    if (!Setup::root()) GTEST_SKIP() << "only root can bind-mount a file";
    Setup s(p);
    const std::string source = s.path("source" + p.output_ext);
    write_file_bytes(source, old_output());
    write_file_bytes(s.out(), old_output());
    if (::mount(source.c_str(), s.out().c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "bind mounts are refused here (" << std::strerror(errno) << ")";
    }
    const ProcessResult r = s.run(s.out());
    ::umount2(s.out().c_str(), MNT_DETACH);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_new_output(source);
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// A finished output that cannot be moved into place (the move fails, here
// with EBUSY, as over a busy mount): the run fails with a text that says so
// and the reason, the old output stays, nothing is left beside it.
void failed_move_says_why(const Program& p) {
    const std::map<std::string, std::string> texts = {
        {"tq-dts", "failed writing DTS output: Device or resource busy"},
        {"tq-ac3", "Device or resource busy"},
        {"tq-alac", "could not put the M4A output in place: Device or resource busy"},
        {"tq-dts-wav", "unable to replace output file: Device or resource busy"},
        {"tq-hdcd", "Error: could not put the output in place: Device or resource busy."},
    };
    Setup s(p);
    s.plant_old(s.out());
    const ProcessResult r = s.run(s.out(), with_hook("TQ_TEST_FAIL_RENAME", std::to_string(EBUSY)));
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(texts.at(p.name)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("RIFF"), std::string::npos) << r.err;
    EXPECT_EQ(read_file_bytes(s.out()), old_output());
    EXPECT_EQ(directory_names(s.folder()), just(s.out()));
}

// A link to a file not there yet, without --overwrite: nothing exists at
// its target, so every program makes it.
void dangling_link_without_overwrite(const Program& p) {
    Setup s(p);
    const std::string link = s.path("link" + p.output_ext);
    ASSERT_EQ(::symlink(("f/new" + p.output_ext).c_str(), link.c_str()), 0);
    std::vector<std::string> argv = command(p, s.in(), link);
    argv.erase(std::remove(argv.begin(), argv.end(), "--overwrite"), argv.end());
    const ProcessResult r = run_process(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    expect_new_output(s.in_folder("new" + p.output_ext));
}

const Row kRows[] = {
    {"WritableFileInAReadOnlyFolder", writable_file_in_a_read_only_folder},
    {"Umask0222", umask_0222},
    {"FolderWithoutReadPermission", folder_without_read_permission},
    {"RootOverAnotherUsersFile", root_over_another_users_file},
    {"WriteProtectedOutput", write_protected_output},
    {"LongestOutputNames", longest_output_names},
    {"DanglingLink", dangling_link},
    {"SignalDuringTheFinalSync", signal_during_the_final_sync},
    {"FileMadeAtTheOutputDuringTheRun", file_made_at_the_output_during_the_run},
    {"FailuresSayWhy", failures_say_why},
    {"InputAsOutput", input_as_output},
    {"EacRemovesOnlyWhatItWrote", eac_removes_only_what_it_wrote},
    {"InPlaceWriteStoppedByASignal", in_place_write_stopped_by_a_signal},
    {"InPlaceWriteThatFails", in_place_write_that_fails},
    {"TwoRunsWritingOneOutputInPlace", two_runs_writing_one_output_in_place},
    {"KilledRunThenAnother", killed_run_then_another},
    {"SymbolicLinkLoop", symbolic_link_loop},
    {"InPlaceOnEperm", in_place_on_eperm},
    {"SignalRightAfterTheRename", signal_right_after_the_rename},
    {"FileNameOver255Bytes", file_name_over_255_bytes},
    {"OutputPathOf4080Bytes", output_path_of_4080_bytes},
    {"AnotherUsersFileInAStickyFolder", another_users_file_in_a_sticky_folder},
    {"BindMountedOutput", bind_mounted_output},
    {"FailedMoveSaysWhy", failed_move_says_why},
    {"DanglingLinkWithoutOverwrite", dangling_link_without_overwrite},
};

// Rows print as their names (in the test list too).
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class OrdinarySetups : public ::testing::TestWithParam<Row> {};

TEST_P(OrdinarySetups, EveryProgram) {
    TQ_REQUIRE_TOOL("flac");  // tq-hdcd's input
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        GetParam().check(p);
        if (IsSkipped()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(StagedOutputs, OrdinarySetups, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
