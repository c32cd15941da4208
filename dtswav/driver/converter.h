// main's road: arguments, banner, input report, dispatch on the output's
// extension, and the final check of the output.
#pragma once

#include <iosfwd>

namespace tq::dtswav {

// Runs one conversion and returns the exit code: 0 success (also --version,
// --help and a successful --scan), 1 no arguments, 2 any failure.
int run_dts_wav(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tq::dtswav
