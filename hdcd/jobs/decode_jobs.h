// The three HDCD decode jobs: 16-bit HDCD input to 24-bit output. Each
// returns 0 on success and 1 on failure or Ctrl+C, printing its own lines;
// a failed job removes the output it created (never a file that stood there).
// A regular output is written through a temporary file beside it, as
// `staging` says.
#pragma once

#include <FLAC/format.h>

#include "hdcd/jobs/pcm_sink.h"

namespace tq::hdcd {

int decode_wav_to_wav(const char* input, const char* output, int quiet, int overwrite,
                      const OutputStaging& staging);
// FLAC input to FLAC or WAVE/RF64. FLAC output keeps the input's comments and
// pictures; a tag comment replaces the input's comments and comes last.
int decode_flac_input(const char* input, const char* output, int output_is_flac, int quiet, int overwrite,
                      FLAC__StreamMetadata* comment, const OutputStaging& staging);
// WAVE/RF64 input to FLAC, with the tag comment as its only metadata block.
int decode_wav_to_flac(const char* input, const char* output, int quiet, int overwrite,
                       FLAC__StreamMetadata* comment, const OutputStaging& staging);

}  // namespace tq::hdcd
