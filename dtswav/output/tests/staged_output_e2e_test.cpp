// How the built program writes its outputs: a device (or a link to one) in
// place, never replaced by a plain file; the temporary file beside a regular
// output made fresh, never through a link planted at its name; and that file
// removed when SIGINT, SIGTERM or SIGHUP ends a decode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dtswav/tests/dts_carrier_fixture.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace tq::dtswav {
namespace {

using namespace tq::testing;
using dtswav::testing::Bytes;

const std::string kTrustLine = "No output file should be trusted if conversion was interrupted.\n";
const char* const kExtensions[] = {".dts", ".mka", ".wav", ".flac"};

bool is_char_device(const std::string& path, unsigned minor_number) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 &&
           minor(info.st_rdev) == minor_number;
}

// Every operation onto a node that takes all writes (as /dev/null) and one
// that refuses them (as /dev/full), directly and through a symbolic link:
// the devices stay devices, the links stay links, a refused write fails the
// run, and nothing else appears beside them.
TEST(StagedOutput, DevicesAreWrittenInPlace) {
    TempDir dir;
    write_file_bytes(dir.file("in.dts"), dtswav::testing::encoded_dts_stream());
    std::set<std::string> made = {"in.dts"};
    for (const char* ext : kExtensions) {
        for (const auto& [name, minor_number] : {std::pair{"null", 3u}, std::pair{"full", 7u}}) {
            const std::string node = std::string(name) + ext;
            if (!make_char_device(dir.file(node), 1, minor_number)) {
                GTEST_SKIP() << "mknod is refused (not root): device outputs are not checked";
            }
            ASSERT_EQ(::symlink(dir.file(node).c_str(), dir.file("link-" + node).c_str()), 0);
            made.insert({node, "link-" + node});
        }
    }
    // Each operation once with a write that goes through and once with a refused one.
    struct Case {
        const char* output;  // before the extension
        const char* ext;
        const char* mode;
        bool written;        // else the write is refused
    };
    const Case cases[] = {{"null", ".dts", "--overwrite", true},      {"link-full", ".dts", "--eac", false},
                          {"full", ".mka", "--overwrite", false},     {"link-null", ".mka", "--eac", true},
                          {"null", ".wav", "--overwrite", true},      {"link-full", ".wav", "--overwrite", false},
                          {"link-null", ".flac", "--overwrite", true}, {"full", ".flac", "--eac", false}};
    for (const Case& c : cases) {
        const std::string output = std::string(c.output) + c.ext;
        SCOPED_TRACE(output + " " + c.mode);
        const ProcessResult r = run_process({TQ_DTSWAV_EXE, c.mode, dir.file("in.dts"), dir.file(output)});
        const bool success_line = r.out.find("\nConversion complete.\n") != std::string::npos;
        EXPECT_EQ(success_line, c.written && c.mode == std::string("--overwrite")) << r.out;
        if (c.written) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_TRUE(r.err.starts_with("Error: ") && r.err.ends_with(kTrustLine)) << r.err;
        }
        const std::string device = dir.file(std::string(c.written ? "null" : "full") + c.ext);
        EXPECT_TRUE(is_char_device(device, c.written ? 3 : 7));
        if (std::string(c.output).starts_with("link-")) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file(output)));
            EXPECT_EQ(std::filesystem::read_symlink(dir.file(output)).string(), device);
        }
        EXPECT_EQ(directory_names(dir.path()), made);
    }
}

// A link planted at the temporary file's name (the name holds the process
// id, which `exec` keeps from the shell that plants it) and a file at the
// next name: both are left alone, the output is written under a third name
// and moved into place, and the file the link points at is untouched.
TEST(StagedOutput, TemporaryFileIsMadeFreshBesideTheOutput) {
    TempDir dir;
    const Bytes& stream = dtswav::testing::encoded_dts_stream();
    write_file_bytes(dir.file("in.dts"), stream);
    const Bytes victim = {'v', 'i', 'c', 't', 'i', 'm'};
    write_file_bytes(dir.file("victim"), victim);
    const std::string plant =
        "ln -s \"$1\" \"$2/.$3.tq-dts-wav-$$.tmp\" && printf taken > \"$2/.$3.tq-dts-wav-$$-1.tmp\" && "
        "exec \"$0\" --quiet \"$2/in.dts\" \"$2/$3\"";
    for (const char* ext : kExtensions) {
        const std::string output = std::string("out") + ext;
        SCOPED_TRACE(output);
        const ProcessResult r = run_process({"sh", "-c", plant, TQ_DTSWAV_EXE, dir.file("victim"), dir.path(), output});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file_bytes(dir.file("victim")), victim);
        if (std::string(ext) == ".dts") {
            EXPECT_EQ(read_file_bytes(dir.file(output)), stream);
        } else {
            EXPECT_GT(file_size(dir.file(output)), 100u);
        }
        int planted = 0;
        for (const std::string& name : directory_names(dir.path())) {
            if (name == "in.dts" || name == "victim" || name == output) continue;
            ASSERT_TRUE(name.starts_with("." + output + ".tq-dts-wav-") && name.ends_with(".tmp")) << name;
            const std::filesystem::path path = dir.file(name);
            if (std::filesystem::is_symlink(path)) {
                EXPECT_EQ(std::filesystem::read_symlink(path).string(), dir.file("victim"));
            } else {
                EXPECT_EQ(read_file_bytes(path.string()), (Bytes{'t', 'a', 'k', 'e', 'n'}));
            }
            std::filesystem::remove(path);
            ++planted;
        }
        EXPECT_EQ(planted, 2);
        std::filesystem::remove(dir.file(output));
    }
}

// A DTS stream long enough that decoding it takes a while (about 200 s of
// stereo, 19 MB: half a second at full speed), so that a run is caught while
// its temporary file grows.
const Bytes& long_stream() {
    static const Bytes stream = [] {
        const Bytes& one = dtswav::testing::encoded_dts_stream();
        Bytes many;
        many.reserve(one.size() * 2000);
        for (int i = 0; i < 2000; ++i) many.insert(many.end(), one.begin(), one.end());
        return many;
    }();
    return stream;
}

// True while a hidden file of at least 256 KiB (the decode's temporary output) is in the folder.
bool temporary_file_grew(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code ec;
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") && std::filesystem::file_size(entry.path(), ec) >= (256u << 10) && !ec) return true;
    }
    return false;
}

// SIGINT, SIGTERM or SIGHUP mid-decode: the temporary file goes, a file that
// stood at the output stays as it was, and the exit code is the signal's
// (128 + its number).
TEST(StagedOutput, SignalsDuringADecodeRemoveTheTemporaryFile) {
    TempDir dir;
    write_file_bytes(dir.file("in.dts"), long_stream());
    const Bytes old_bytes = {'o', 'l', 'd'};
    write_file_bytes(dir.file("old.flac"), old_bytes);
    struct Case {
        int signal_number;
        const char* output;
        const char* mode;
    };
    const Case cases[] = {{SIGINT, "out.wav", "--quiet"}, {SIGTERM, "old.flac", "--overwrite"}, {SIGHUP, "out.flac", "--eac"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + " " + c.output);
        const SignalledRun run = run_process_with_signal(
            {TQ_DTSWAV_EXE, c.mode, dir.file("in.dts"), dir.file(c.output)}, c.signal_number,
            [&dir](const std::string&, const std::string&) { return temporary_file_grew(dir.path()); });
        ASSERT_TRUE(run.signalled) << run.result.out << run.result.err;
        EXPECT_EQ(run.killed_by, 0);
        EXPECT_EQ(run.result.exit_code, 128 + c.signal_number);
        EXPECT_EQ(run.result.out.find("Conversion complete."), std::string::npos);
        EXPECT_EQ(directory_names(dir.path()), (std::set<std::string>{"in.dts", "old.flac"}));
        EXPECT_EQ(read_file_bytes(dir.file("old.flac")), old_bytes);
    }
}

}  // namespace
}  // namespace tq::dtswav
