// tq-dts: PCM (WAVE/RF64, raw, FLAC) to a constant-bitrate DTS Coherent
// Acoustics Core stream. main answers the informational commands, checks the
// options, probes a PCM input (refusing one without samples), creates the
// output, runs one encoding path and turns every failure into one "TQ-DTS: "
// line and exit code 1.
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "console/progress_line.h"
#include "dts/encoder_options.h"
#include "dts/flac/flac_input_encoder.h"
#include "dts/flac/flac_reader.h"
#include "dts/help_text.h"
#include "dts/matrix/matrix_bed_drivers.h"
#include "dts/multichannel/multichannel_drivers.h"
#include "dts/output_file.h"
#include "platform/staged_output.h"
#include "dts/input/pcm_input.h"
#include "dts/input/pcm_reader.h"
#include "dts/program_info.h"
#include "dts/stereo/stereo_drivers.h"

namespace {

using namespace tq::dts;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// ---- The encoding paths ---------------------------------------------------
// Every driver writes the whole output stream and prints its own report; main
// uses no result of theirs.

void run_pcm_path(std::istream& input, std::ostream& output, const PcmInputInfo& info,
                  const EncoderOptions& options, tq::ProgressLine& progress) {
    if (options.matrix_decode) {
        if (options.dev_matrix_memory_reference) {
            if (info.layout.name != "2.0") throw std::runtime_error("--matrix-decode requires 2-channel stereo input");
            encode_matrix_bed_memory(output, read_whole_pcm(input, info), info.sample_rate, options,
                                     input_kind_name(info));
            return;
        }
        encode_matrix_bed_stream(input, output, info, options, input_kind_name(info), progress);
        return;
    }
    if (info.layout.name == "2.0") {
        encode_stereo_stream(input, output, info, options);
    } else {
        encode_adaptive_multichannel_stream(input, output, info, options);
    }
}

// ---------------------------------------------------------------------------

// One run with an input and an output path. Objects are released in reverse
// order of creation, also when an exception unwinds: the input closes, the
// temporary output is removed, an open progress line is ended.
int encode(int argc, char** argv) {
    const std::string input_path = argv[1];
    const std::string output_path = argv[2];
    const EncoderOptions options = parse_options(argc, argv);
    if (options.help != HelpRequest::none) {
        print_help(options.help == HelpRequest::developer);
        return kExitOk;
    }
    if (options.quiet) std::cout.setstate(std::ios::failbit);  // stderr stays untouched
    tq::ProgressLine progress(options.quiet);

    check_distinct_files(input_path, output_path);
    tq::platform::install_staged_output_cleanup();
    // The input is opened and checked before the output is made; the output
    // is written beside its destination and moved over it only at the end.
    tq::platform::StagedFileStream output(output_path, "tq-dts");

    if (input_is_flac(input_path)) {
        if (options.raw) throw std::runtime_error("--raw cannot be used with FLAC input");
        DecodedAudio audio = read_flac(input_path);
        create_output_file(output, output_path);
        encode_flac_audio(std::move(audio), output.stream(), options);
    } else {
        std::ifstream input(input_path, std::ios::binary);
        if (!input.is_open()) throw std::runtime_error("cannot open input: " + input_path);
        const PcmInputInfo info = probe_input(input, raw_pcm_settings(options));
        if (!is_valid_layout(info.layout)) throw std::runtime_error("unsupported channel layout");
        require_audio_samples(pcm_frame_count(info));
        create_output_file(output, output_path);
        run_pcm_path(input, output.stream(), info, options, progress);
    }

    finish_output_file(output);
    progress.close_line();
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        const char* word = argv[1];
        if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
            print_help(false);
            return kExitOk;
        }
        if (std::strcmp(word, "--help-dev") == 0) {
            print_help(true);
            return kExitOk;
        }
        if (std::strcmp(word, "--version") == 0) {
            std::cout << kVersionLine << "\n";
            return kExitOk;
        }
    }
    if (argc < 3) {
        print_help(false);
        return kExitUsage;
    }
    try {
        return encode(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "TQ-DTS: " << e.what() << "\n";
        return kExitFailure;
    }
}
