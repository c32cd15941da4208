// --scan of a WAVE/RF64 input: every block through the HDCD scanner, then the report.
#pragma once

namespace tq::hdcd {

// 0 HDCD found, 2 not found, 1 error.
int scan_wav_input(const char* input, int quiet);

}  // namespace tq::hdcd
