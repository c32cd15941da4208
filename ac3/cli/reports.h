// The lines tq-ac3 prints on standard output: banner, input, mode, bass,
// AC-3 settings and the streaming summary.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "ac3/options/encoder_options.h"

namespace tq::ac3 {

void print_banner(std::ostream& out);

// Layout code 1 "1.0", 2 "2.0", 3 "5.1", 4 "7.1", else "unknown".
std::string layout_short_name(std::uint32_t layout);
// Layout code 1 "mono", 2 "stereo", 3 "5.1", 4 "7.1", else "unknown".
std::string layout_long_name(std::uint32_t layout);
// "FLAC" for a .flac path, "RF64" for .rf64 (any case), else "WAVE".
std::string container_name(const std::string& path);

void print_input_line(std::ostream& out, std::uint32_t rate, std::uint32_t channels, std::uint32_t layout,
                      const std::string& path);
// "Mode:       <in> PCM -> <out> AC-3", the output 5.1 for a 7.1 input.
void print_mode_line(std::ostream& out, std::uint32_t layout);
void print_matrix_mode_line(std::ostream& out);
void print_ac3_line(std::ostream& out, const Ac3EncoderOptions& options);
// Nothing when bass_mode is 0.
void print_bass_line(std::ostream& out, const PreprocessOptions& options);
// ", bass headroom gain -2.87 dB" (2 decimals) when the peak guard scaled
// the bass-managed bed by `gain`; nothing when the gain is 1. The Processing
// lines end with it.
void print_bass_headroom(std::ostream& out, float gain);
// "Downmix:    " + `what` + ", rear fold <gain> dB" (gain with 4 decimals).
void print_downmix_line(std::ostream& out, const char* what, double surround_mix_gain_db);

// "Matrix:     stereo -> L/C/R/S discrete bed; LFE silent, max C steer ..."
// of the whole-file path.
void print_matrix_line(std::ostream& out, const MatrixSteeringStats& stats);

// "Matrix:     streaming stereo -> L/C/R/S discrete bed; LFE ..." of the
// matrix streaming path.
void print_streaming_matrix_line(std::ostream& out, const PreprocessOptions& options,
                                 const MatrixSteeringStats& stats);

// The three closing lines of a streaming run.
void print_streaming_report(std::ostream& out, std::uint64_t frames_written, std::uint64_t frames_delivered,
                            std::uint32_t peak_workspace_bytes, const Ac3EncoderOptions& options);

}  // namespace tq::ac3
