// tq-ac3 as a user runs it, on generated music-like 48 kHz WAVE input: 16-bit
// stereo at 192, 448 and 640 kbit/s and 24-bit 5.1 at 448 kbit/s, through the
// whole-file path (--no-streaming) and the default streaming path, with
// `flac -5` on the same file as a yardstick. Each run is a child process; its
// own CPU time and peak RSS are reported, with an FNV-1a hash of the output
// bytes so that a faster build can show it writes the same streams.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_program_run.h"
#include "bench/bench_support.h"
#include "bench/bench_wav_input.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

struct Case {
    const char* label;
    tq::bench::GeneratedWav shape;
    const char* kbps;
};

std::string hash_text(const std::string& path) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t byte : tq::testing::read_file_bytes(path)) h = (h ^ byte) * 1099511628211ull;
    char text[64];
    std::snprintf(text, sizeof text, "output hash %016llx", static_cast<unsigned long long>(h));
    return text;
}

void run_and_report(const std::string& name, const std::string& variant, double seconds,
                    const std::vector<std::string>& argv, const std::string& output, bool hash) {
    const tq::bench::ProgramRun run = tq::bench::run_program_measured(argv);
    if (run.exit_code != 0) {
        std::printf("%s [%s] failed with exit code %d\n", name.c_str(), variant.c_str(), run.exit_code);
        return;
    }
    tq::bench::print_result(name, variant, seconds, run.cpu_seconds, run.peak_rss_mib);
    if (hash) tq::bench::print_detail(hash_text(output));
}

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv, {})) return 0;
    const std::string flac = tq::testing::find_program("flac");
    const std::string program = TQ_PROGRAM_EXE;
    const double minute = tq::bench::kAudioSeconds;
    const Case cases[] = {
        {"16-bit 2.0 48 kHz", {48000, 2, 16, minute}, "192"},
        {"16-bit 2.0 48 kHz", {48000, 2, 16, minute}, "448"},
        {"16-bit 2.0 48 kHz", {48000, 2, 16, minute}, "640"},
        {"24-bit 5.1 48 kHz", {48000, 6, 24, minute}, "448"},
    };
    tq::testing::TempDir dir;
    const std::string wav = dir.file("in.wav");
    const std::string ac3 = dir.file("out.ac3");
    const std::string flac_out = dir.file("out.flac");
    for (const Case& c : cases) {
        if (!tq::bench::write_generated_wav(wav, c.shape)) {
            std::printf("could not write the %s input\n", c.label);
            return 1;
        }
        const std::string name = std::string("ac3_encode (") + c.label + ", 1 min)";
        const std::string rate = std::string(" -b ") + c.kbps;
        run_and_report(name, std::string("tq-ac3 whole file") + rate, c.shape.seconds,
                       {program, wav, ac3, "--quiet", "--no-streaming", "--bitrate", c.kbps}, ac3, true);
        run_and_report(name, std::string("tq-ac3 streaming") + rate, c.shape.seconds,
                       {program, wav, ac3, "--quiet", "--bitrate", c.kbps}, ac3, true);
        if (flac.empty()) {
            tq::bench::print_detail("flac is not installed: no yardstick");
        } else {
            run_and_report(name, "flac -5", c.shape.seconds, {flac, "-5", "-f", "-s", "-o", flac_out, wav}, flac_out,
                           false);
        }
    }
    return 0;
}
