// The preserve job: 16-bit HDCD samples copied unchanged between WAVE/RF64
// and FLAC. Returns 0 on success, 1 on failure or Ctrl+C.
#pragma once

#include "platform/staged_output.h"

namespace tq::hdcd {

// The output's name gives the container: .wav or .flac. A regular output is
// written through a temporary file beside it, named by `temporary_name`.
int preserve_hdcd_copy(const char* input, const char* output, int quiet, int overwrite,
                       const platform::TemporaryName& temporary_name);

}  // namespace tq::hdcd
