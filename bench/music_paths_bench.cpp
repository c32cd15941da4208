// tq-dts's and tq-alac's main paths on the music-like signal
// (common/testing/music_signal.h), each beside `flac -5` on the same file in the same
// run: stereo default at 768 and 1411.2 kbit/s, --production-candidate at both,
// 5.1 at both, --matrix-decode --bass-management, and tq-alac on 16-bit
// stereo. Every encoder runs as a child process; its own CPU time and peak RSS
// are reported, and a detail line gives its CPU time as a multiple of
// `flac -5`'s on the same input. Variants: 1 and 10 minutes of audio.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_program_run.h"
#include "bench/bench_support.h"
#include "bench/bench_wav_input.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

struct Path {
    const char* label;
    bool surround;  // 5.1 input instead of stereo
    std::vector<std::string> arguments;  // after "<program> <in> <out>"
    bool alac;
};

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv, {"TQ_BENCH_MUSIC_MINUTES=1", "TQ_BENCH_MUSIC_MINUTES=10"})) {
        return 0;
    }
    const char* minutes_text = std::getenv("TQ_BENCH_MUSIC_MINUTES");
    const int minutes = minutes_text != nullptr ? std::atoi(minutes_text) : 1;
    if (minutes <= 0) {
        std::printf("TQ_BENCH_MUSIC_MINUTES must be a positive whole number\n");
        return 1;
    }
    const double seconds = 60.0 * minutes;
    const std::string flac = tq::testing::find_program("flac");
    const std::string dts = TQ_DTS_EXE;
    const std::string alac = TQ_ALAC_EXE;

    tq::testing::TempDir dir;
    const std::string stereo = dir.file("music-2.0.wav");
    const std::string surround = dir.file("music-5.1.wav");
    if (!tq::bench::write_generated_wav(stereo, {44100, 2, 16, seconds, tq::bench::Content::music}) ||
        !tq::bench::write_generated_wav(surround, {48000, 6, 24, seconds, tq::bench::Content::music})) {
        std::printf("could not write the music inputs\n");
        return 1;
    }
    const std::string out_dts = dir.file("out.dts");
    const std::string out_m4a = dir.file("out.m4a");
    const std::string out_flac = dir.file("out.flac");
    const std::string length = std::to_string(minutes) + " min";

    double flac_cpu[2] = {-1.0, -1.0};
    const char* input_labels[2] = {"16-bit 2.0 44.1 kHz", "24-bit 5.1 48 kHz"};
    for (int s = 0; s < 2; ++s) {
        const std::string name = std::string("music (") + input_labels[s] + ", " + length + ")";
        if (flac.empty()) {
            tq::bench::print_detail("flac is not installed: no yardstick");
            continue;
        }
        flac_cpu[s] = tq::bench::run_and_print(name, "flac -5", seconds,
                                               {flac, "-5", "-f", "-s", "-o", out_flac, s ? surround : stereo});
    }

    const Path paths[] = {
        {"tq-dts -b 768", false, {"-b", "768"}, false},
        {"tq-dts -b 1411", false, {"-b", "1411"}, false},
        {"tq-dts --production-candidate -b 768", false, {"--production-candidate", "-b", "768"}, false},
        {"tq-dts --production-candidate -b 1411", false, {"--production-candidate", "-b", "1411"}, false},
        {"tq-dts -b 768", true, {"-b", "768"}, false},
        {"tq-dts -b 1411", true, {"-b", "1411"}, false},
        {"tq-dts --matrix-decode --bass-management", false, {"--matrix-decode", "--bass-management"}, false},
        {"tq-alac", false, {"--overwrite"}, true},
    };
    for (const Path& path : paths) {
        const int s = path.surround ? 1 : 0;
        const std::string name = std::string("music (") + input_labels[s] + ", " + length + ")";
        std::vector<std::string> command = {path.alac ? alac : dts, path.surround ? surround : stereo,
                                            path.alac ? out_m4a : out_dts};
        command.insert(command.end(), path.arguments.begin(), path.arguments.end());
        command.emplace_back(path.alac ? "--quiet" : "-q");
        const double cpu = tq::bench::run_and_print(name, path.label, seconds, command);
        if (cpu > 0.0 && flac_cpu[s] > 0.0) {
            char text[96];
            std::snprintf(text, sizeof text, "%.2fx the CPU time of flac -5 on the same input", cpu / flac_cpu[s]);
            tq::bench::print_detail(text);
        }
    }
    return 0;
}
