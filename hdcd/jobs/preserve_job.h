// The preserve job: 16-bit HDCD samples copied unchanged between WAVE/RF64
// and FLAC. Returns 0 on success, 1 on failure or Ctrl+C.
#pragma once

namespace tq::hdcd {

// `output` is the file written; `requested_output`, the name the user gave
// (the same, or the file an EAC temporary output will replace), names the
// container: .wav or .flac.
int preserve_hdcd_copy(const char* input, const char* output, const char* requested_output, int quiet,
                       int overwrite);

}  // namespace tq::hdcd
