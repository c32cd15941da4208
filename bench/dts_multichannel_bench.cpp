// tq-dts on 5.1 and on FLAC input, as a user runs it: generated 24-bit 5.1
// WAVE at 48 kHz through the streamed adaptive multichannel path (1 and 10
// minutes: memory stays flat), and flac-made copies of 5.1 and stereo inputs
// through the whole-file FLAC road (1 and 3 minutes: memory grows with the
// decoded audio, 8 bytes a sample, and nothing much beside it). Each run is a
// child process; its own CPU time and peak RSS are reported.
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
    bool flac;  // encode a flac-made copy instead of the WAVE
};

std::string minutes_text(double seconds) { return std::to_string(static_cast<int>(seconds / 60.0)) + " min"; }

std::string decoded_audio_text(const tq::bench::GeneratedWav& shape, double peak_rss_mib) {
    const double decoded_mib = shape.seconds * shape.sample_rate * shape.channels * 8.0 / (1024.0 * 1024.0);
    char text[128];
    std::snprintf(text, sizeof text, "decoded audio %.1f MiB; peak RSS beyond it %.1f MiB", decoded_mib,
                  peak_rss_mib - decoded_mib);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv, {})) return 0;
    const std::string program = TQ_PROGRAM_EXE;
    const std::string flac = tq::testing::find_program("flac");

    const double minute = tq::bench::kAudioSeconds;
    const Input inputs[] = {
        {"24-bit 5.1 48 kHz WAVE", {48000, 6, 24, minute}, false},
        {"24-bit 5.1 48 kHz WAVE", {48000, 6, 24, 10 * minute}, false},
        {"24-bit 5.1 48 kHz FLAC", {48000, 6, 24, minute}, true},
        {"24-bit 5.1 48 kHz FLAC", {48000, 6, 24, 3 * minute}, true},
        {"16-bit 2.0 44.1 kHz FLAC", {44100, 2, 16, minute}, true},
        {"16-bit 2.0 44.1 kHz FLAC", {44100, 2, 16, 3 * minute}, true},
    };
    tq::testing::TempDir dir;
    const std::string wav = dir.file("in.wav");
    const std::string flac_in = dir.file("in.flac");
    const std::string dts = dir.file("out.dts");
    for (const Input& in : inputs) {
        if (!tq::bench::write_generated_wav(wav, in.shape)) {
            std::printf("could not write the %s input\n", in.label);
            return 1;
        }
        std::string input = wav;
        if (in.flac) {
            if (flac.empty()) {
                std::printf("flac is not installed: no FLAC input for %s\n", in.label);
                continue;
            }
            const auto made = tq::testing::run_process({flac, "-5", "-f", "-s", "-o", flac_in, wav});
            if (made.exit_code != 0) {
                std::printf("flac failed on the %s input: %s\n", in.label, made.err.c_str());
                return 1;
            }
            input = flac_in;
        }
        const std::string name = std::string("dts_multichannel (") + in.label + ", " + minutes_text(in.shape.seconds) + ")";
        for (const char* bit_rate : {"768", "1411"}) {
            const tq::bench::ProgramRun run = tq::bench::run_program_measured({program, input, dts, "-q", "-b", bit_rate});
            const std::string variant = std::string("tq-dts -b ") + bit_rate;
            if (run.exit_code != 0) {
                std::printf("%s [%s] failed with exit code %d\n", name.c_str(), variant.c_str(), run.exit_code);
                continue;
            }
            tq::bench::print_result(name, variant, in.shape.seconds, run.cpu_seconds, run.peak_rss_mib);
            if (in.flac) tq::bench::print_detail(decoded_audio_text(in.shape, run.peak_rss_mib));
        }
    }
    return 0;
}
