// The passes of the streaming drivers. Each re-reads the input from its first
// sample with fresh filter, steering and delay states; only the gains found
// by earlier passes (matrix gain, fold scale, the peak guard's gains) reach a
// later one.
#pragma once

#include <cstdint>
#include <string>

#include "ac3/encoder/streaming_ac3_writer.h"
#include "ac3/options/encoder_options.h"
#include "ac3/preprocess/bass_chain.h"
#include "ac3/streaming/stream_results.h"

namespace tq::ac3 {

inline constexpr std::uint64_t kStreamChunkFrames = 4096;

// Refuses a rate, layout or bass setting that the streaming drivers cannot take.
void check_stream_format(std::uint32_t rate, std::uint32_t channels, std::uint32_t layout,
                         const PreprocessOptions& options);

// The 7.1 fold's peak-guard scale from a scan of the whole file (1 for other layouts).
float fold_peak_scale(const std::string& input_path, const PreprocessOptions& options);

MatrixAnalysisResult matrix_analysis_pass(const std::string& input_path, const PassProgress& progress);

// `writer` null: an analysis pass; otherwise the "Encoding" pass into it.
StreamAnalysisStats run_multichannel_pass(const std::string& input_path, const PreprocessOptions& options,
                                          float fold_scale, bool bass_on, BassGuardGains gains,
                                          StreamingAc3Writer* writer, const PassProgress& progress,
                                          const char* label);

StreamAnalysisStats run_matrix_pass(const std::string& input_path, const PreprocessOptions& options,
                                    float matrix_gain, double rear_delay_ms, bool bass_on, BassGuardGains gains,
                                    StreamingAc3Writer* writer, const PassProgress& progress, const char* label);

}  // namespace tq::ac3
