// Runs that must be refused before they write anything, with a message that
// says why: a pipe as output where the format is written back over its head
// (M4A, WAVE, FLAC), inputs that would make an output no one can read (one
// ALAC sample frame, a sample rate beyond the WAVE header, a DTS stream
// without a whole frame), and HDCD inputs shorter than their headers say
// (refused once what is there has run out, leaving nothing). Beside them the runs that still go through: the
// formats that stream, the last lengths and rates that fit, and tq-hdcd's
// in-place EAC conversion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hdcd/jobs/tests/hdcd_fixture.h"
#include "testing/drained_fifo.h"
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
using Argv = std::vector<std::string>;

// ---- Inputs ---------------------------------------------------------------

// `frames` of 16-bit PCM, every sample different; 5.1 as WAVE_FORMAT_EXTENSIBLE
// with its speaker mask (the flac tool wants one).
Bytes short_wav(std::uint16_t channels, std::size_t frames, std::uint32_t rate = 44100) {
    std::vector<std::int32_t> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            samples.push_back(static_cast<std::int32_t>(1000 * (c + 1) + 7 * i));
        }
    }
    WavShape shape;
    shape.sample_rate = rate;
    shape.channels = channels;
    shape.extensible = channels == 6;
    shape.channel_mask = channels == 6 ? 0x3Fu : 0u;
    return make_wav(shape, samples);
}

// The same as FLAC (made by the flac tool), with its declared length set.
Bytes short_flac(const TempDir& dir, std::uint16_t channels, std::size_t frames, bool length_declared = true) {
    write_file_bytes(dir.file("flac-source.wav"), short_wav(channels, frames));
    const ProcessResult r = encode_flac_with_tool(dir.file("flac-source.wav"), dir.file("flac-source.flac"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Bytes bytes = read_file_bytes(dir.file("flac-source.flac"));
    fs::remove(dir.file("flac-source.wav"));
    fs::remove(dir.file("flac-source.flac"));
    if (!length_declared) set_flac_total_samples(bytes, 0);
    return bytes;
}

// Two seconds of HDCD-signalled 16-bit stereo, with the sample rate its
// header states.
Bytes hdcd_wav(std::uint32_t rate = 44100) {
    WavShape shape;
    shape.sample_rate = rate;
    return make_wav(shape, hdcd_fixture::lle_samples(88200));
}

// A DTS stream of half a second of music, made by tq-dts.
const Bytes& dts_stream() {
    static const Bytes stream = [] {
        TempDir dir;
        const std::size_t frames = 24000;
        std::vector<double> left = sine(440.0, 48000, frames, 0.3);
        std::vector<double> right = white_noise(frames, 0.1, 3);
        write_file_bytes(dir.file("in.wav"), make_wav_from_doubles(WavShape{}, interleave({left, right})));
        const ProcessResult r = run_process({TQ_DTS_EXE, dir.file("in.wav"), dir.file("out.dts"), "-q"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return read_file_bytes(dir.file("out.dts"));
    }();
    return stream;
}

Bytes head_of(const Bytes& bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

// ---- Refused runs ---------------------------------------------------------------

struct RefusedRun {
    std::string name;
    // Writes the inputs into the folder and gives the command line; `out` is
    // the output's path.
    std::function<Argv(const TempDir& dir, const std::string& out)> prepare;
    std::string output;  // file name in the folder
    bool fifo;           // a FIFO stands at the output, drained by a reader
    int exit_code;
    std::string err;     // standard error begins with this
};

Argv alac(const std::string& in, const std::string& out) { return {TQ_ALAC_EXE, in, out, "--quiet", "--overwrite"}; }
Argv dts_wav(const std::string& in, const std::string& out) {
    return {TQ_DTSWAV_EXE, "--quiet", "--overwrite", in, out};
}
// Not quiet: a refusal before the HDCD pre-check prints nothing on standard output.
Argv hdcd(const std::string& in, const std::string& out, const Argv& extra = {}) {
    Argv argv = {TQ_HDCD_EXE, in, out, "--overwrite"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// A whole input of the program named first in `name` converted into a pipe
// (tq-hdcd not quiet: refused before its pre-check, it prints nothing).
RefusedRun into_pipe(const std::string& name, const std::string& output, int exit_code, const std::string& err,
                     const Argv& extra = {}) {
    return {name + " into a pipe",
            [=](const TempDir& dir, const std::string& out) {
                if (name.rfind("tq-alac", 0) == 0) {
                    write_file_bytes(dir.file("in.wav"), short_wav(2, 44100));
                    return alac(dir.file("in.wav"), out);
                }
                if (name.rfind("tq-dts-wav", 0) == 0) {
                    write_file_bytes(dir.file("in.dts"), dts_stream());
                    return dts_wav(dir.file("in.dts"), out);
                }
                write_file_bytes(dir.file("in.wav"), hdcd_wav());
                return hdcd(dir.file("in.wav"), out, extra);
            },
            output, true, exit_code, err};
}

// An ALAC input of one sample frame, as WAVE or FLAC.
RefusedRun one_frame(std::uint16_t channels, bool flac, bool length_declared = true) {
    const std::string name = std::to_string(channels) + " ch " + (flac ? "FLAC" : "WAVE") +
                             (length_declared ? "" : " of undeclared length");
    return {"tq-alac one frame, " + name,
            [=](const TempDir& dir, const std::string& out) {
                const std::string in = dir.file(flac ? "in.flac" : "in.wav");
                write_file_bytes(in, flac ? short_flac(dir, channels, 1, length_declared) : short_wav(channels, 1));
                return alac(in, out);
            },
            "out.m4a", false, 1, "Error: input has only one sample frame; M4A output needs at least two\n"};
}

// An HDCD WAVE whose header states `rate`, decoded (or copied) to WAVE.
RefusedRun hdcd_rate(std::uint32_t rate, bool preserve) {
    return {"tq-hdcd rate " + std::to_string(rate) + (preserve ? " preserved" : " decoded"),
            [=](const TempDir& dir, const std::string& out) {
                write_file_bytes(dir.file("in.wav"), hdcd_wav(rate));
                Argv argv = hdcd(dir.file("in.wav"), out, {"--quiet"});
                if (preserve) argv.push_back("--preserve-hdcd");
                return argv;
            },
            "out.wav", false, 1,
            "Error: Sample rate of " + std::to_string(rate) +
                " Hz is too high for WAVE output; its byte rate does not fit the header.\n"};
}

// An HDCD input that ends before the length its header states, converted by
// tq-hdcd: a WAVE whose data chunk claims a second more than the file holds,
// or a FLAC cut after its first second whose STREAMINFO keeps the whole
// length (without an MD5 signature, so only the length tells). The run fails
// at the end of what is there, with the reason, under --quiet and --eac too,
// and leaves nothing: a ripper never takes part of a track for all of it.
RefusedRun hdcd_short_input(bool flac, const std::string& output, const Argv& flags) {
    std::string name = std::string("tq-hdcd ") + (flac ? "FLAC cut at a frame" : "WAVE shorter than its data chunk") +
                       " to " + output;
    for (const std::string& flag : flags) name += " " + flag;
    return {name,
            [=](const TempDir& dir, const std::string& out) {
                const std::string in = dir.file(flac ? "in.flac" : "in.wav");
                if (flac) {
                    write_file_bytes(dir.file("whole.wav"), hdcd_wav());
                    WavShape shape;
                    write_file_bytes(dir.file("head.wav"), make_wav(shape, hdcd_fixture::lle_samples(44100)));
                    EXPECT_EQ(encode_flac_with_tool(dir.file("whole.wav"), dir.file("whole.flac")).exit_code, 0);
                    EXPECT_EQ(encode_flac_with_tool(dir.file("head.wav"), dir.file("head.flac")).exit_code, 0);
                    Bytes whole = read_file_bytes(dir.file("whole.flac"));
                    clear_flac_md5(whole);
                    write_file_bytes(in, flac_cut_at_frame(whole, read_file_bytes(dir.file("head.flac"))));
                    for (const char* made : {"whole.wav", "head.wav", "whole.flac", "head.flac"}) {
                        fs::remove(dir.file(made));
                    }
                } else {
                    Bytes bytes = hdcd_wav();
                    const std::uint32_t claimed = 4 * (88200 + 44100);
                    for (int i = 0; i < 4; ++i) bytes[40 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(claimed >> (8 * i));
                    write_file_bytes(in, head_of(bytes, 44 + 4 * 88200));
                }
                Argv argv = {TQ_HDCD_EXE, in, out};
                argv.insert(argv.end(), flags.begin(), flags.end());
                return argv;
            },
            output, false, 1,
            flac ? "Error: FLAC input ends before its stated length (44100 sample frames missing).\n"
                 : "Error: WAV input ends before its stated data size (176400 bytes missing).\n"};
}

// A .dts extraction of the stream's first `bytes` (a sync word and less than a frame).
RefusedRun dts_head(std::size_t bytes) {
    return {"tq-dts-wav .dts of " + std::to_string(bytes) + " bytes",
            [=](const TempDir& dir, const std::string& out) {
                write_file_bytes(dir.file("in.dts"), head_of(dts_stream(), bytes));
                return dts_wav(dir.file("in.dts"), out);
            },
            "out.dts", false, 2, "Error: DTS stream contained no complete frames\n"};
}

// Each run: refused with its exit code and message, nothing on standard
// output, nothing written (a FIFO receives no byte and stays a FIFO) and the
// folder as it was but for the inputs.
TEST(RefusedRuns, RefusedBeforeAnythingIsWritten) {
    TQ_REQUIRE_TOOL("flac");  // FLAC inputs
    const std::vector<RefusedRun> runs = {
        into_pipe("tq-alac M4A", "pipe.m4a", 1,
                  "Error: output is not seekable; M4A output needs a file that can be rewritten\n"),
        into_pipe("tq-dts-wav WAVE", "pipe.wav", 2,
                  "Error: output is not seekable; WAV output needs a file that can be rewritten\n"),
        into_pipe("tq-dts-wav FLAC", "pipe.flac", 2,
                  "Error: output is not seekable; FLAC output needs a file that can be rewritten\n"),
        into_pipe("tq-hdcd FLAC", "pipe.flac", 1,
                  "Error: Output is not seekable; FLAC output needs a file that can be rewritten.\n"),
        into_pipe("tq-hdcd preserved FLAC", "pipe.flac", 1,
                  "Error: Output is not seekable; FLAC output needs a file that can be rewritten.\n",
                  {"--preserve-hdcd"}),
        into_pipe("tq-hdcd WAVE", "pipe.wav", 1,
                  "Error: Output is not seekable; WAVE output needs a file that can be rewritten.\n"),
        one_frame(1, false),
        one_frame(2, false),
        one_frame(6, false),
        one_frame(1, true),
        one_frame(2, true),
        one_frame(6, true),
        one_frame(2, true, false),
        hdcd_rate(0x80000000u, false),
        hdcd_rate(0xFFFFFFFFu, false),
        hdcd_rate(715827883u, false),   // 6 bytes a frame: the first rate past 2^32 - 1 bytes a second
        hdcd_rate(1073741824u, true),   // 4 bytes a frame
        dts_head(14),
        dts_head(500),
        hdcd_short_input(false, "out.wav", {"--quiet"}),
        hdcd_short_input(false, "out.flac", {"--eac"}),
        hdcd_short_input(false, "out.wav", {"--preserve-hdcd", "--quiet"}),
        hdcd_short_input(true, "out.wav", {"--eac"}),
        hdcd_short_input(true, "out.flac", {"--quiet"}),
    };
    for (const RefusedRun& run : runs) {
        SCOPED_TRACE(run.name);
        TempDir dir;
        const std::string out = dir.file(run.output);
        const Argv argv = run.prepare(dir, out);
        std::unique_ptr<DrainedFifo> fifo;
        if (run.fifo) fifo = std::make_unique<DrainedFifo>(out);
        const std::set<std::string> before = directory_names(dir.path());
        const ProcessResult r = run_process(argv);
        EXPECT_EQ(r.exit_code, run.exit_code) << r.err;
        EXPECT_EQ(r.err.substr(0, run.err.size()), run.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(directory_names(dir.path()), before);
        if (fifo) {
            EXPECT_EQ(fifo->finish().size(), 0u);
            EXPECT_EQ(fs::status(out).type(), fs::file_type::fifo);
        } else {
            EXPECT_FALSE(file_exists(out));
        }
    }
}

// ---- What still goes through ------------------------------------------------------

// Raw DTS and Matroska stream into a pipe: the .dts bytes are those a file
// gets; the Matroska stream (written as FFmpeg writes a live one, without
// duration and cues) decodes.
TEST(RefusedRuns, StreamsThatNeedNoSeekStillGoIntoAPipe) {
    TempDir dir;
    write_file_bytes(dir.file("in.dts"), dts_stream());
    for (const std::string ext : {".dts", ".mka"}) {
        SCOPED_TRACE(ext);
        const std::string pipe = dir.file("pipe" + ext);
        DrainedFifo fifo(pipe);
        const ProcessResult r = run_process(dts_wav(dir.file("in.dts"), pipe));
        const Bytes received = fifo.finish();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        if (ext == ".dts") {
            EXPECT_EQ(received, dts_stream());
        } else if (have_tool("ffmpeg")) {
            write_file_bytes(dir.file("piped.mka"), received);
            std::vector<double> decoded;
            int channels = 0;
            int rate = 0;
            const ProcessResult judged = ffmpeg_decode_f64(dir.file("piped.mka"), &decoded, &channels, &rate);
            EXPECT_EQ(judged.exit_code, 0) << judged.err;
            EXPECT_EQ(judged.err, "");
            EXPECT_GE(decoded.size(), 2u * 24000u);
        }
        fs::remove(pipe);
    }
}

// Two sample frames make a decodable M4A, bit for bit the input.
TEST(RefusedRuns, AlacOfTwoSampleFramesDecodes) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    for (const std::uint16_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const Bytes wav = short_wav(channels, 2);
        write_file_bytes(dir.file("in.wav"), wav);
        const ProcessResult r = run_process(alac(dir.file("in.wav"), dir.file("out.m4a")));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::vector<double> decoded;
        int decoded_channels = 0;
        int rate = 0;
        const ProcessResult judged = ffmpeg_decode_f64(dir.file("out.m4a"), &decoded, &decoded_channels, &rate);
        EXPECT_EQ(judged.exit_code, 0) << judged.err;
        ASSERT_EQ(decoded.size(), 2u * channels);
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            const auto c = static_cast<std::int32_t>(i % channels);
            const auto frame = static_cast<std::int32_t>(i / channels);
            EXPECT_EQ(decoded[i] * 32768.0, 1000.0 * (c + 1) + 7.0 * frame);
        }
    }
}

// The highest rates whose byte rate fits: a 24-bit decode at 715827882 Hz
// states 4294967292 bytes a second, a 16-bit copy at 1073741823 Hz 4294967292.
TEST(RefusedRuns, HdcdRatesThatFitTheWaveHeader) {
    TempDir dir;
    for (const bool preserve : {false, true}) {
        const std::uint32_t rate = preserve ? 1073741823u : 715827882u;
        SCOPED_TRACE(rate);
        write_file_bytes(dir.file("in.wav"), hdcd_wav(rate));
        Argv argv = hdcd(dir.file("in.wav"), dir.file("out.wav"), {"--quiet"});
        if (preserve) argv.push_back("--preserve-hdcd");
        const ProcessResult r = run_process(argv);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Bytes out = read_file_bytes(dir.file("out.wav"));
        ASSERT_GE(out.size(), 44u);
        const auto le32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(out[at] | out[at + 1] << 8 | out[at + 2] << 16) |
                   static_cast<std::uint32_t>(out[at + 3]) << 24;
        };
        EXPECT_EQ(le32(24), rate);
        EXPECT_EQ(le32(28), 4294967292u);
    }
}

// tq-hdcd --eac with the input as output: one staged file beside it,
// "<stem>.tq-hdcd-eac.tmp<ext>", moved over the input once complete. The
// result is what a plain conversion writes; a run that fails part-way keeps
// the input as it was; where no temporary file can be made beside it (a
// name that the staging writes in place, a folder the user may not write),
// the run is refused and the input never written in place.
TEST(RefusedRuns, HdcdEacConvertsInPlaceOnlyThroughATemporaryFile) {
    TQ_REQUIRE_TOOL("flac");  // the input cut part-way
    TempDir dir;
    write_file_bytes(dir.file("in.wav"), hdcd_wav());
    ASSERT_EQ(run_process({TQ_HDCD_EXE, dir.file("in.wav"), dir.file("plain.wav"), "--quiet"}).exit_code, 0);
    write_file_bytes(dir.file("track.wav"), hdcd_wav());
    const ProcessResult done = run_process({TQ_HDCD_EXE, "--eac", dir.file("track.wav"), dir.file("track.wav")});
    ASSERT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(read_file_bytes(dir.file("track.wav")), read_file_bytes(dir.file("plain.wav")));

    ASSERT_EQ(encode_flac_with_tool(dir.file("in.wav"), dir.file("whole.flac")).exit_code, 0);
    const Bytes whole = read_file_bytes(dir.file("whole.flac"));
    const Bytes cut = head_of(whole, whole.size() * 3 / 4);
    write_file_bytes(dir.file("cut.flac"), cut);
    const std::set<std::string> names = directory_names(dir.path());
    const ProcessResult failed = run_process({TQ_HDCD_EXE, "--eac", dir.file("cut.flac"), dir.file("cut.flac")});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(read_file_bytes(dir.file("cut.flac")), cut);
    EXPECT_EQ(directory_names(dir.path()), names);

    // The track named as an open descriptor (/dev/fd/3), which the staging
    // writes in place: refused, never written over while it is read.
    const Bytes original = hdcd_wav();
    write_file_bytes(dir.file("fd.wav"), original);
    const ProcessResult by_descriptor = run_process(
        {"sh", "-c", "exec 3<\"$1\"; exec \"$0\" --eac /dev/fd/3 /dev/fd/3", TQ_HDCD_EXE, dir.file("fd.wav")});
    EXPECT_EQ(by_descriptor.exit_code, 1);
    EXPECT_EQ(by_descriptor.err,
              "Error: could not create a safe EAC temporary output path: it would be written in place.\n");
    EXPECT_EQ(read_file_bytes(dir.file("fd.wav")), original);

    // A folder the user may not write, with the track writable in it.
    const std::string folder = dir.file("ro");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string track = folder + "/track.wav";
    write_file_bytes(track, original);
    Argv argv = {TQ_HDCD_EXE, "--eac", track, track};
    if (::geteuid() == 0) {
        const std::string setpriv = find_program("setpriv");
        if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed: the unwritable folder is not checked as root";
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(track.c_str(), 65534, 65534), 0);
        argv.insert(argv.begin(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    }
    const ProcessResult refused = run_process(argv);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Error: could not create a safe EAC temporary output path: Permission denied.\n");
    EXPECT_EQ(read_file_bytes(track), original);
    EXPECT_EQ(directory_names(folder), std::set<std::string>{"track.wav"});
}

}  // namespace
