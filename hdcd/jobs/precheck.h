// The HDCD pre-check that every conversion passes before an output exists.
#pragma once

namespace tq::hdcd {

// Scans the input until the first valid HDCD packet. Returns 1 found, 0 not
// found, -1 error, -2 cancelled by Ctrl+C. Prints "Checking for HDCD... "
// and its verdict on standard output unless quiet; errors on standard error.
int check_for_hdcd(const char* input, int quiet);

}  // namespace tq::hdcd
