// tq-alac as a user runs it, on generated music-like WAVE input: 16-bit
// stereo at 44.1 kHz and 24-bit 5.1 at 48 kHz, with and without --fast, and
// `flac -5` on the same files as a yardstick. Each encoder runs as a child
// process; its own CPU time and peak RSS are reported. The one- and
// ten-minute inputs show that memory does not grow with the input's length.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_program_run.h"
#include "bench/bench_support.h"
#include "bench/bench_wav_input.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

struct Input {
    const char* label;
    tq::bench::GeneratedWav shape;
};

std::string ratio_text(const std::string& output, const std::string& input) {
    const double in = static_cast<double>(tq::testing::file_size(input));
    const double out = static_cast<double>(tq::testing::file_size(output));
    char text[96];
    std::snprintf(text, sizeof text, "output %.1f%% of the WAVE data (%.1f MiB)", in > 0 ? 100.0 * out / in : 0.0,
                  out / (1024.0 * 1024.0));
    return text;
}

void run_and_report(const std::string& name, const std::string& variant, double seconds,
                    const std::vector<std::string>& argv, const std::string& output, const std::string& input) {
    if (tq::bench::run_and_print(name, variant, seconds, argv) < 0) return;
    tq::bench::print_detail(ratio_text(output, input));
}

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv, {})) return 0;
    const std::string flac = tq::testing::find_program("flac");
    const std::string program = TQ_PROGRAM_EXE;

    const double minute = tq::bench::kAudioSeconds;
    const Input inputs[] = {
        {"16-bit 2.0 44.1 kHz", {44100, 2, 16, minute}},
        {"24-bit 5.1 48 kHz", {48000, 6, 24, minute}},
        {"16-bit 2.0 44.1 kHz", {44100, 2, 16, 10 * minute}},
        {"24-bit 5.1 48 kHz", {48000, 6, 24, 10 * minute}},
    };
    tq::testing::TempDir dir;
    const std::string wav = dir.file("in.wav");
    const std::string m4a = dir.file("out.m4a");
    const std::string flac_out = dir.file("out.flac");
    for (const Input& in : inputs) {
        if (!tq::bench::write_generated_wav(wav, in.shape)) {
            std::printf("could not write the %s input\n", in.label);
            return 1;
        }
        const std::string length = std::to_string(static_cast<int>(in.shape.seconds / 60.0)) + " min";
        const std::string name = std::string("alac_encode (") + in.label + ", " + length + ")";
        run_and_report(name, "tq-alac", in.shape.seconds, {program, wav, m4a, "--overwrite", "--quiet"}, m4a, wav);
        run_and_report(name, "tq-alac --fast", in.shape.seconds,
                       {program, wav, m4a, "--overwrite", "--quiet", "--fast"}, m4a, wav);
        if (flac.empty()) {
            tq::bench::print_detail("flac is not installed: no yardstick");
        } else {
            run_and_report(name, "flac -5", in.shape.seconds, {flac, "-5", "-f", "-s", "-o", flac_out, wav}, flac_out,
                           wav);
        }
    }
    return 0;
}
