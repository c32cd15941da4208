// The options of one encoding run and their checks.
#pragma once

#include <string>
#include <vector>

#include "ac3/options/encoder_options.h"

namespace tq::ac3 {

struct CommandLine {
    std::string input_path;
    std::string output_path;
    Ac3EncoderOptions encoder;
    PreprocessOptions preprocess;
    double rear_delay_ms = 20.0;
    bool rear_delay_given = false;
    bool matrix_decode = false;
    bool no_streaming = false;
    bool quiet = false;
    bool preflight = false;
    bool spectral_analysis = false;
};

// `args` are the words after the program name: input, output, then options
// read left to right. Throws "Unknown option: <word>", the bass-mode conflict
// messages and the number conversions' own errors.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The checks after the options, in order: bitrate, rear delay range, rear
// delay without --matrix-decode, dialnorm range, a finite linear surround
// mix gain, and (with bass processing) a crossover and LFE gain that are
// numbers. Then, for a run that will write, input and output must differ.
void check_command_line(const CommandLine& cmd);

}  // namespace tq::ac3
