// main's road: arguments, banner, input report, dispatch on the output's
// extension, and the final check of the output.
#pragma once

namespace tq::dtswav {

// Runs one conversion, reporting on standard output and failures on standard
// error, and returns the exit code: 0 success (also --version, --help and a
// successful --scan), 1 no arguments, 2 any failure.
int run_dts_wav(int argc, char** argv);

}  // namespace tq::dtswav
