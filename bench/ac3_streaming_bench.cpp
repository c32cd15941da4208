// tq-ac3's streamed paths as a user runs them, on generated 16-bit WAVE input
// (written, measured, then deleted): 5.1 at 448 kbit/s from 48 and 44.1 kHz,
// 7.1 at 192 kHz with --generate-lfe (the fold scan and four passes through
// two half-band stages), and stereo with --matrix-decode --bass-management.
// Each at 1 minute and at a long length, to show that peak memory stays flat
// however long the input is; `flac -5` on the same file is the yardstick.
// The 7.1 192 kHz input stops at 5 minutes: an hour would pass the 4 GiB of a
// plain RIFF file that the generator writes.
//
// Each input also runs at 1 minute on the music-like signal of
// common/testing/music_signal.h (which makes the encoder's searches work harder than
// the steady tones and noise do); tq-ac3's line then has a detail giving its
// CPU time as a multiple of `flac -5`'s on the same file.
//
// Variants: TQ_BENCH_AC3_STREAM=<input>:<minutes>[:music], input one of
// s51_48, s51_441, s71_192_lfe, matrix_bass.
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

struct Input {
    const char* key;
    const char* label;
    std::uint32_t rate;
    std::uint16_t channels;
    std::vector<std::string> options;
};

const Input kInputs[] = {
    {"s51_48", "16-bit 5.1 48 kHz, 448 kbit/s", 48000, 6, {}},
    {"s51_441", "16-bit 5.1 44.1 kHz, 448 kbit/s", 44100, 6, {}},
    {"s71_192_lfe", "16-bit 7.1 192 kHz, --generate-lfe", 192000, 8, {"--generate-lfe", "--force-generate-lfe"}},
    {"matrix_bass", "16-bit 2.0 48 kHz, --matrix-decode --bass-management", 48000, 2,
     {"--matrix-decode", "--bass-management"}},
};

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(
            argc, argv,
            {"TQ_BENCH_AC3_STREAM=s51_48:1", "TQ_BENCH_AC3_STREAM=s51_48:60", "TQ_BENCH_AC3_STREAM=s51_441:1",
             "TQ_BENCH_AC3_STREAM=s51_441:60", "TQ_BENCH_AC3_STREAM=s71_192_lfe:1",
             "TQ_BENCH_AC3_STREAM=s71_192_lfe:5", "TQ_BENCH_AC3_STREAM=matrix_bass:1",
             "TQ_BENCH_AC3_STREAM=matrix_bass:60", "TQ_BENCH_AC3_STREAM=s51_48:1:music",
             "TQ_BENCH_AC3_STREAM=s51_441:1:music", "TQ_BENCH_AC3_STREAM=s71_192_lfe:1:music",
             "TQ_BENCH_AC3_STREAM=matrix_bass:1:music"}))
        return 0;
    const char* variant = std::getenv("TQ_BENCH_AC3_STREAM");
    const std::string setting = variant != nullptr ? variant : "s51_48:1";
    const std::size_t colon = setting.find(':');
    const std::string key = setting.substr(0, colon);
    const double minutes = colon == std::string::npos ? 1.0 : std::atof(setting.c_str() + colon + 1);
    const std::size_t signal_colon = colon == std::string::npos ? colon : setting.find(':', colon + 1);
    const std::string signal = signal_colon == std::string::npos ? "tones" : setting.substr(signal_colon + 1);
    if (signal != "tones" && signal != "music") {
        std::printf("unknown signal %s in TQ_BENCH_AC3_STREAM (tones or music)\n", signal.c_str());
        return 1;
    }
    const Input* input = nullptr;
    for (const Input& candidate : kInputs)
        if (key == candidate.key) input = &candidate;
    if (input == nullptr || minutes <= 0.0) {
        std::printf("unknown TQ_BENCH_AC3_STREAM setting %s\n", setting.c_str());
        return 1;
    }

    tq::testing::TempDir dir;
    const std::string wav = dir.file("in.wav");
    tq::bench::GeneratedWav shape;
    shape.sample_rate = input->rate;
    shape.channels = input->channels;
    shape.bits = 16;
    shape.seconds = minutes * 60.0;
    if (signal == "music") shape.content = tq::bench::Content::music;
    if (!tq::bench::write_generated_wav(wav, shape)) {
        std::printf("could not write the %s input\n", input->label);
        return 1;
    }
    const std::string name = std::string("ac3_streaming (") + input->label + ", " + signal + ", " +
                             std::to_string(static_cast<int>(minutes)) + " min)";
    std::vector<std::string> args = {TQ_PROGRAM_EXE, wav, dir.file("out.ac3"), "--quiet"};
    args.insert(args.end(), input->options.begin(), input->options.end());
    const tq::bench::ProgramRun run = tq::bench::run_program_measured(args);
    if (run.exit_code != 0) {
        std::printf("%s [tq-ac3] failed with exit code %d\n", name.c_str(), run.exit_code);
        return 1;
    }
    tq::bench::print_result(name, "tq-ac3", shape.seconds, run.cpu_seconds, run.peak_rss_mib);

    const std::string flac = tq::testing::find_program("flac");
    if (flac.empty()) {
        tq::bench::print_detail("flac is not installed: no yardstick");
    } else {
        const tq::bench::ProgramRun yardstick =
            tq::bench::run_program_measured({flac, "-5", "-f", "-s", "-o", dir.file("out.flac"), wav});
        if (yardstick.exit_code == 0) {
            tq::bench::print_result(name, "flac -5", shape.seconds, yardstick.cpu_seconds, yardstick.peak_rss_mib);
            if (shape.content == tq::bench::Content::music && yardstick.cpu_seconds > 0.0) {
                char text[96];
                std::snprintf(text, sizeof text, "tq-ac3 took %.2fx the CPU time of flac -5 on the same file",
                              run.cpu_seconds / yardstick.cpu_seconds);
                tq::bench::print_detail(text);
            }
        }
    }
    return 0;
}
