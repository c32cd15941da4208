// The matrix surround drivers: a stereo input decoded into a 5.1 bed (L, R,
// C from the steered front, both surrounds from the delayed surround, LFE
// silent or from bass management) and encoded as AMODE 9 with the LFE at
// LFF 2 by the multichannel frame writer.
//
// Bass management is on with options.bass_management (--bass-management, or
// --thx with its crossover fixed at 80 Hz); the decoder takes
// options.rear_delay_ms, the bass manager options.crossover_hz and
// options.lfe_gain_db. Failures are exceptions; frames already written stay
// in the output.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "console/progress_line.h"
#include "dts/encoder_options.h"
#include "dts/input/pcm_input.h"

namespace tq::dts {

// Streamed WAVE/RF64 or raw PCM (`input` opened on the probed file). Reads
// the data two or three times: the matrix analysis pass (sets the gain that
// keeps the bed within full scale), the bass analysis pass (with bass
// management only; sets the headroom gain that keeps the bass-managed bed
// within full scale), then the encoding pass, which decodes, scales,
// bass-manages, scales again and encodes block by block and stops at the end of the data
// chunk (bytes after it are never read as samples). Memory stays the same
// whatever the input's length. Prints its header and summary on standard
// output unless options.quiet; progress labels "Matrix analysis",
// "Bass analysis" and "Encoding". `source_label` is input_kind_name(info).
// Throws std::runtime_error "--matrix-decode requires 2-channel stereo input"
// (layout other than "2.0") before anything else, "unexpected end of PCM
// input" (data shorter than its claim, found by the analysis pass before any
// frame is written), "PCM input ends on a partial sample frame",
// "failed reading PCM input" (a read error), "failed writing DTS output", and
// the errors of the stages called.
void encode_matrix_bed_stream(std::istream& input, std::ostream& output, const PcmInputInfo& info,
                              const EncoderOptions& options, const std::string& source_label,
                              tq::ProgressLine& progress);

// Stereo already in memory (FLAC input; --dev-matrix-memory-reference):
// `channels` = left and right, full scale -1..1. Decodes the whole signal,
// appends the rear-delay tail, scales the bed by the float 1 / peak when its
// peak exceeds 1.0, bass-manages it when asked (then scales the six channels
// by the bed's headroom gain, bed_headroom.h) and hands the six channels
// (Core order C L R Ls Rs LFE) to encode_adaptive_multichannel_memory with
// `source_label`. Prints its "Matrix:" line (unless options.quiet) before that
// path's report. No progress line.
//
// `channels` is taken by value: pass it with std::move, and the input is
// released as soon as it has been converted, so the whole run holds about
// 60 bytes per sample frame at its peak.
// Throws std::runtime_error "--matrix-decode requires 2-channel stereo
// input" (not two vectors), "stereo channel length mismatch", "matrix bed
// does not fit in memory (N bytes available)" (checked against
// decoded_audio_memory_budget() before the bed is built), and the errors of
// the stages called.
void encode_matrix_bed_memory(std::ostream& output, std::vector<std::vector<double>> channels,
                              std::uint32_t sample_rate, const EncoderOptions& options,
                              const std::string& source_label);

// The same with an explicit memory budget in bytes (tests).
void encode_matrix_bed_memory(std::ostream& output, std::vector<std::vector<double>> channels,
                              std::uint32_t sample_rate, const EncoderOptions& options, const std::string& source_label,
                              std::uint64_t memory_budget_bytes);

}  // namespace tq::dts
