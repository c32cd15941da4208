// tq-hdcd --scan as a user runs it on generated WAVE input: 16-bit stereo
// (one bit position) and 24-bit stereo (nine bit positions tried), 1 and 10
// minutes, with `flac -5` on the same files as a yardstick. The scan reads the
// whole input in large blocks and does a few operations a sample: it should
// run at disk speed, and its memory should not grow with the input.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_program_run.h"
#include "bench/bench_support.h"
#include "bench/bench_wav_input.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv, {})) return 0;
    const std::string flac = tq::testing::find_program("flac");
    const std::string program = TQ_PROGRAM_EXE;
    const double minute = tq::bench::kAudioSeconds;
    const struct {
        const char* label;
        tq::bench::GeneratedWav shape;
    } inputs[] = {
        {"16-bit 2.0 44.1 kHz", {44100, 2, 16, minute}},
        {"24-bit 2.0 96 kHz", {96000, 2, 24, minute}},
        {"16-bit 2.0 44.1 kHz", {44100, 2, 16, 10 * minute}},
        {"24-bit 2.0 96 kHz", {96000, 2, 24, 10 * minute}},
    };
    tq::testing::TempDir dir;
    const std::string wav = dir.file("in.wav");
    const std::string flac_out = dir.file("out.flac");
    for (const auto& in : inputs) {
        if (!tq::bench::write_generated_wav(wav, in.shape)) {
            std::printf("could not write the %s input\n", in.label);
            return 1;
        }
        const std::string length = std::to_string(static_cast<int>(in.shape.seconds / 60.0)) + " min";
        const std::string name = std::string("hdcd_scan (") + in.label + ", " + length + ")";
        // Generated audio carries no HDCD: the scan reads everything and answers 2.
        tq::bench::run_and_print(name, "tq-hdcd --scan", in.shape.seconds, {program, "--scan", wav, "--quiet"}, 2);
        if (flac.empty()) {
            tq::bench::print_detail("flac is not installed: no yardstick");
        } else {
            tq::bench::run_and_print(name, "flac -5", in.shape.seconds,
                                     {flac, "-5", "-f", "-s", "-o", flac_out, wav});
        }
    }
    return 0;
}
