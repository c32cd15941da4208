// The preserve job: 16-bit HDCD samples copied unchanged between WAVE/RF64
// and FLAC. Returns 0 on success, 1 on failure or Ctrl+C.
#pragma once

#include "hdcd/jobs/pcm_sink.h"

namespace tq::hdcd {

// The output's name gives the container: .wav or .flac. A regular output is
// written through a temporary file beside it, as `staging` says.
int preserve_hdcd_copy(const char* input, const char* output, int quiet, int overwrite,
                       const OutputStaging& staging);

}  // namespace tq::hdcd
