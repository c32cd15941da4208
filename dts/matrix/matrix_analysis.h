// The whole-file passes that run before a streamed matrix bed is encoded.
//
// run_matrix_analysis decodes the stereo input once (rear delay 0) to find
// the bed's peak and so the gain that keeps it within full scale; the
// encoding pass applies that gain to every block. run_bass_analysis decodes,
// scales and bass-manages the input once more exactly as the encoding pass
// will, and finds the peak of the bass-managed bed, its LFE as coded
// included, and so its headroom gain
// (bed_headroom.h), which the encoding pass applies after bass management.
//
// Both passes rewind the input to its first PCM byte, read exactly the data
// chunk's whole sample frames (a trailing partial sample frame is ignored)
// and leave the stream wherever they stopped.
#pragma once

#include <cstdint>
#include <istream>

#include "console/progress_line.h"
#include "dts/encoder_options.h"
#include "dts/input/pcm_input.h"

namespace tq::dts {

// Sample frames the matrix paths read, decode and encode at a time.
inline constexpr std::uint32_t kMatrixBlockFrames = 1024;

struct MatrixAnalysis {
    double max_centre_steer = 0.0;    // largest centre steering value (0..1)
    double max_surround_steer = 0.0;  // largest surround steering value (0..1)
    double peak = 0.0;                // largest |sample| of L, R, C and the surround
    double gain = 1.0;                // 1 / peak when peak > 1.0, else exactly 1.0
};

// Progress label "Matrix analysis". An empty input gives maxima 0, peak 0
// and gain 1. Throws std::runtime_error "unexpected end of PCM input" when the
// data ends before its whole sample frames do, and the rewind's and the
// de-interleaver's errors.
MatrixAnalysis run_matrix_analysis(std::istream& input, const PcmInputInfo& info, tq::ProgressLine& progress);

struct BassAnalysis {
    // Largest |sample| of the six bass-managed channels, tail included, or
    // the coded LFE's peak over kCodedLfeHeadroom when larger
    // (bass_managed_bed_peak).
    float peak = 0.0f;
    float gain = 1.0f;  // bed_headroom_gain(peak)
};

// Progress label "Bass analysis". Decoder with options.rear_delay_ms, every
// block scaled by `matrix_gain` (the analysis gain) and bass-managed with the
// input rate, options.crossover_hz and options.lfe_gain_db; the decoder's
// tail is scaled and bass-managed too. An empty input gives peak 0, gain 1.
// Throws the constructors' errors (std::invalid_argument) and those of
// run_matrix_analysis.
BassAnalysis run_bass_analysis(std::istream& input, const PcmInputInfo& info, const EncoderOptions& options,
                               double matrix_gain, tq::ProgressLine& progress);

}  // namespace tq::dts
