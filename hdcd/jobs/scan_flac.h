// --scan of a FLAC input: every block through the HDCD scanner, then the report.
#pragma once

namespace tq::hdcd {

// 0 HDCD found, 2 not found, 1 error (the input failing to decode included).
int scan_flac_input(const char* input, int quiet);

}  // namespace tq::hdcd
