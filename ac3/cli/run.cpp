/*
 * Runs one tq-ac3 invocation. run_tq_ac3 handles the informational --features and --verify
 * commands itself and hands every other command line, minus the program name, to encode. encode
 * parses and checks the options, prints the banner unless --quiet is given, and sends the job down
 * one of three paths. choose_path probes the input and fills a StreamProbe whose values the chosen
 * streaming path prints and uses, while the whole-file path loads and reports the audio itself.
 * Any std::exception thrown inside the try block ends the run as an "Error:" line on standard
 * error with exit code 2.
 */
#include "ac3/cli/run.h"

#include <exception>
#include <stdexcept>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "ac3/cli/command_line.h"
#include "ac3/cli/features.h"
#include "ac3/cli/reports.h"
#include "ac3/cli/spectral_report.h"
#include "ac3/cli/streaming_paths.h"
#include "ac3/cli/usage.h"
#include "ac3/input/input_dispatch.h"
#include "ac3/input/stream_probes.h"
#include "ac3/preprocess/matrix_decode.h"
#include "ac3/preprocess/preprocess_audio.h"
#include "ac3/preprocess/resample_to_48k.h"
#include "ac3/verify/verify_ac3.h"
#include "ac3/wholefile/encode_pcm_file.h"
#include "platform/staged_output.h"
#include "console/progress_line.h"

namespace tq::ac3 {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

// whole_file is the fallback whenever an option needs the full audio or a streaming probe declines
// the input.
enum class EncodePath { matrix_streaming, multichannel_streaming, whole_file };

// What the streaming probe found, for the streaming paths' Input line.
struct StreamProbe {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t layout = 0;
    std::uint64_t frames = 0;
};

// --no-streaming, --preflight and --spectral-analysis go straight to whole_file without probing,
// so the probe stays all zero on that route.
EncodePath choose_path(const CommandLine& cmd, StreamProbe& probe) {
    if (cmd.no_streaming || cmd.preflight || cmd.spectral_analysis) {
        return EncodePath::whole_file;
    }
    // The matrix probe fills only rate and frames, which is why the matrix streaming path is given
    // just the rate and prints the channels and layout as fixed stereo.
    if (cmd.matrix_decode) {
        return can_stream_matrix(cmd.input_path, probe.rate, probe.frames) ? EncodePath::matrix_streaming
                                                                          : EncodePath::whole_file;
    }
    // For a file this probe accepts, rate, channels and layout are filled here and passed on
    // unchanged to run_multichannel_streaming_path.
    return can_stream_multichannel(cmd.input_path, probe.rate, probe.channels, probe.layout, probe.frames)
               ? EncodePath::multichannel_streaming
               : EncodePath::whole_file;
}

// The Input, Mode, Bass and AC-3 lines are printed before the matrix checks below, so a refused
// matrix run still shows them on standard output before the error.
void run_whole_file_path(const CommandLine& cmd, ProgressLine& progress) {
    std::ostream& out = std::cout;
    PcmAudio audio = load_input_audio(cmd.input_path);
    // This is saved because a matrix decode replaces `audio` with a 5.1 result, and the 7.1
    // downmix test below must see the layout of the original input.
    const std::uint32_t source_layout = audio.layout;
    print_input_line(out, audio.sample_rate, audio.channels, audio.layout, cmd.input_path);
    if (cmd.matrix_decode) {
        print_matrix_mode_line(out);
    } else {
        print_mode_line(out, audio.layout);
    }
    print_bass_line(out, cmd.preprocess);
    print_ac3_line(out, cmd.encoder);

    if (cmd.matrix_decode) {
        if (audio.channels != 2 || audio.layout != kLayoutStereo) {
            throw std::runtime_error("--matrix-decode requires 2-channel stereo input");
        }
        if (cmd.preprocess.bass_mode == kBassGenerateLfe) {
            throw std::runtime_error(
                "--matrix-decode does not use --generate-lfe; use --bass-management to redirect bass into .1");
        }
        // The rear delay line is sized from the rate: a rate the encoder does
        // not take is refused before the header's claim sizes anything.
        if (!is_supported_input_rate(audio.sample_rate)) throw std::runtime_error(kSupportedRatesMessage);
        MatrixSteeringStats stats;
        // The stereo input is replaced by the decoded 5.1 bed, and `stats` is filled for the
        // Matrix line that follows.
        audio = matrix_decode_to_5_1(audio, &stats, cmd.rear_delay_ms);
        print_matrix_line(out, stats);
    }
    if (source_layout == kLayout71 && !cmd.matrix_decode) {
        print_downmix_line(out, "7.1 -> 5.1", cmd.preprocess.surround_mix_gain_db);
    }
    // The gain starts at 1, so print_bass_headroom prints nothing unless preprocess_audio lowers
    // it.
    float bass_headroom_gain = 1.0f;
    // `audio` is moved from here and must not be read afterwards; from this point only audio48
    // holds the samples.
    PcmAudio audio48 = preprocess_audio(std::move(audio), cmd.preprocess, &bass_headroom_gain);
    out << "Processing: " << audio48.sample_rate << " Hz, " << audio48.channels << " ch ("
        << layout_long_name(audio48.layout) << ")";
    print_bass_headroom(out, bass_headroom_gain);
    out << "\n";
    // The AC-3 line is printed a second time, after the Processing line, so both a preflight
    // report and a full run show it twice.
    print_ac3_line(out, cmd.encoder);

    // There are four outcomes: spectral analysis with preflight reports and stops, spectral
    // analysis alone reports and then encodes, preflight alone stops, and neither option encodes.
    if (cmd.spectral_analysis) {
        print_spectral_report(out, audio48);
        if (cmd.preflight) {
            out << "Spectral preflight complete; no AC-3 written.\n";
            return;
        }
    } else if (cmd.preflight) {
        out << "Preflight complete; no AC-3 written.\n";
        return;
    }
    // The callback holds a pointer to `progress`, which lives in encode and therefore outlives
    // this call; close_line then ends the progress line once encoding returns.
    encode_pcm_file(audio48, cmd.output_path, cmd.encoder,
                    [p = &progress](std::uint64_t done, std::uint64_t total) {
                        p->update_progress(std::string("Encoding"), done, total);
                    });
    progress.close_line();
}

// Option errors are thrown before the banner is written, so a refused command line leaves standard
// output empty.
int encode(const std::vector<std::string>& args) {
    const CommandLine cmd = parse_command_line(args);
    check_command_line(cmd);
    if (cmd.quiet) {
        // Only std::cout is silenced, so "Error:" messages still reach standard error under
        // --quiet.
        std::cout.setstate(std::ios::failbit);  // every later write to standard output is dropped
    } else {
        print_banner(std::cout);
    }
    ProgressLine progress(cmd.quiet);  // ends an open line also while an exception unwinds
    StreamProbe probe;
    switch (choose_path(cmd, probe)) {
        case EncodePath::matrix_streaming: run_matrix_streaming_path(cmd, probe.rate, progress); break;
        case EncodePath::multichannel_streaming:
            run_multichannel_streaming_path(cmd, probe.rate, probe.channels, probe.layout, progress);
            break;
        case EncodePath::whole_file: run_whole_file_path(cmd, progress); break;
    }
    return kExitOk;
}

}  // namespace

// argv[1] decides the command: --features ignores any further words, --verify needs exactly one
// file and returns the verifier's own code, and any other single argument is a usage error, so an
// encode needs at least an input and an output.
int run_tq_ac3(int argc, char** argv) {
    if (argc < 2) {
        print_ac3_usage(std::cout);
        return kExitUsage;
    }
    try {
        const std::string first = argv[1];
        if (first == "--features") {
            print_feature_list(std::cout);
            return kExitOk;
        }
        if (first == "--verify") {
            if (argc != 3) {
                print_ac3_usage(std::cout);
                return kExitUsage;
            }
            return verify_ac3_file(argv[2], std::cout);
        }
        if (argc == 2) {
            print_ac3_usage(std::cout);
            return kExitUsage;
        }
        // The cleanup is installed only for encoding runs, before any output is staged.
        platform::install_staged_output_cleanup();
        return encode(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return kExitFailure;
    }
}

}  // namespace tq::ac3
