// The two streaming drivers: any length of WAVE/RF64 input in bounded memory,
// by reading the file once per pass (analysis passes first, then "Encoding").
#pragma once

#include <string>

#include "ac3/options/encoder_options.h"
#include "ac3/streaming/stream_results.h"

namespace tq::ac3 {

// Mono, stereo, 5.1 or 7.1 (folded to 5.1).
StreamingEncodeResult encode_multichannel_stream(const std::string& input_path, const std::string& output_path,
                                                 const Ac3EncoderOptions& encoder_options,
                                                 const PreprocessOptions& options, PassProgress progress);

// Canonical stereo, matrix-decoded into 5.1.
StreamingEncodeResult encode_matrix_stream(const std::string& input_path, const std::string& output_path,
                                           const Ac3EncoderOptions& encoder_options, const PreprocessOptions& options,
                                           double rear_delay_ms, MatrixSteeringStats* stats, PassProgress progress);

}  // namespace tq::ac3
