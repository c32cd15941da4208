// tq-dts --matrix-decode --bass-management as a user runs it, on generated
// music-like 16-bit stereo at 48 kHz: the streamed bed (analysis pass, bass
// analysis pass, encoding pass) at 1 and 20 minutes, whose memory must not
// grow with the input's length, and the in-memory bed
// (--dev-matrix-memory-reference, the road FLAC input takes) at 1 and 4
// minutes, whose memory grows linearly: its detail line gives the peak per
// sample frame, which stays flat when every stage frees what it no longer
// needs. One streamed run without bass management shows what the bass
// manager's two passes cost. Each run is a child process; its own CPU time
// and peak RSS are reported.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_program_run.h"
#include "bench/bench_support.h"
#include "bench/bench_wav_input.h"
#include "testing/temp_dir.h"

namespace {

struct Run {
    const char* road;
    bool in_memory;
    bool bass_management;
    double minutes;
};

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv, {})) return 0;
    const std::string program = TQ_PROGRAM_EXE;
    const double minute = tq::bench::kAudioSeconds;
    const Run runs[] = {
        {"streamed", false, true, 1},
        {"streamed, LFE silent", false, false, 1},
        {"in memory", true, true, 1},
        {"in memory", true, true, 4},
        {"streamed", false, true, 20},
    };
    tq::testing::TempDir dir;
    const std::string wav = dir.file("in.wav");
    const std::string dts = dir.file("out.dts");
    double written_minutes = 0;
    for (const Run& run : runs) {
        const double seconds = run.minutes * minute;
        if (written_minutes != run.minutes) {
            if (!tq::bench::write_generated_wav(wav, {48000, 2, 16, seconds})) {
                std::printf("could not write the %g-minute input\n", run.minutes);
                return 1;
            }
            written_minutes = run.minutes;
        }
        std::vector<std::string> args{program, wav, dts, "--matrix-decode", "--quiet"};
        if (run.bass_management) args.push_back("--bass-management");
        if (run.in_memory) args.push_back("--dev-matrix-memory-reference");
        const tq::bench::ProgramRun result = tq::bench::run_program_measured(args);
        const std::string name =
            "dts_matrix_encode (2.0 48 kHz, " + std::to_string(static_cast<int>(run.minutes)) + " min)";
        if (result.exit_code != 0) {
            std::printf("%s [%s] failed with exit code %d\n", name.c_str(), run.road, result.exit_code);
            continue;
        }
        tq::bench::print_result(name, run.road, seconds, result.cpu_seconds, result.peak_rss_mib);
        char detail[128];
        std::snprintf(detail, sizeof detail, "peak RSS %.1f bytes per input sample frame; output %.1f MiB",
                      result.peak_rss_mib * 1024.0 * 1024.0 / (seconds * 48000.0),
                      static_cast<double>(tq::testing::file_size(dts)) / (1024.0 * 1024.0));
        tq::bench::print_detail(detail);
    }
    return 0;
}
