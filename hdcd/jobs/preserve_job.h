// The preserve job: 16-bit HDCD samples copied unchanged between WAVE/RF64
// and FLAC. Returns 0 on success, 1 on failure or Ctrl+C.
#pragma once

namespace tq::hdcd {

int preserve_hdcd_copy(const char* input, const char* output, int quiet, int overwrite);

}  // namespace tq::hdcd
