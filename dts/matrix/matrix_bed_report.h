// What the matrix surround drivers print on standard output (nothing under
// --quiet). The streamed bed prints a header before its passes and a summary
// after its last frame; the in-memory bed prints one "Matrix:" line, followed
// by the multichannel path's own report.
//
// Numbers are written with std::fixed (steering with 2 decimals, the rear
// delay with 1, crossover and LFE gain with 0), and the stream keeps the last
// format set, as the rest of tq-dts's reports expect.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "dts/encoder_options.h"
#include "dts/multichannel/multichannel_run_stats.h"

namespace tq::dts {

// Banner, rights line, blank line, then "Input:", "Mode:", "Bass:" (only with
// bass management; " (THX fixed)" under --thx) and "DTS:" lines.
void print_matrix_stream_header(std::ostream& out, std::uint32_t sample_rate, const std::string& source_label,
                                const EncoderOptions& options);

struct MatrixStreamSummary {
    bool bass_managed = false;
    double max_centre_steer = 0.0;  // from the analysis pass
    double max_surround_steer = 0.0;
    double rear_delay_ms = 0.0;  // as configured
    float headroom_gain = 1.0f;  // the bass-managed bed's, from the bass analysis pass
    std::uint32_t sample_rate = 0;
    std::int32_t bit_rate = 0;
    std::uint64_t appended_samples = 0;  // per channel, the rear-delay tail included
    MultichannelRunStats stats;
};

// "Matrix:" (ending ", bass headroom gain -2.87 dB" when the headroom gain is
// not 1), "Processing:", "DTS:", "Streaming:" lines; "Realized:" and
// "Bands:" when a frame was written; "Padding:" with the zeros coded after the
// appended samples (the frames' samples less the appended count), when not 0.
void print_matrix_stream_summary(std::ostream& out, const MatrixStreamSummary& summary);

// The in-memory bed's line: "Matrix:     stereo -> L/C/R/S discrete bed; LFE "
// + "from bass management" or "silent" + the steering maxima and the delay,
// and the headroom gain as in the streamed bed's line.
void print_matrix_memory_line(std::ostream& out, bool bass_managed, double max_centre_steer, double max_surround_steer,
                              double rear_delay_ms, float headroom_gain = 1.0f);

}  // namespace tq::dts
