// One accepted command line run to its end: reader, packetiser, M4A writer,
// status lines and the exit code.
#pragma once

#include "alac/cli/command_line.h"
#include "alac/input/flac_api.h"

namespace tq {

// Exit codes of tq-alac.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // anything after the command line was accepted
inline constexpr int kExitUsage = 2;    // any command-line error

// Converts options.input_path into options.output_path: a ".flac" input
// through `flac` (which may be null or not ready: the run then fails with the
// message that FLAC input is unavailable), any other through the WAVE/RF64
// reader. Prints the status
// lines (unless quiet), "Error: ..." on standard error on failure and the
// profile report after a successful run with --profile. Returns 0 or 1. A
// failed run never removes what it wrote; the output is created only when
// the first block of PCM arrives.
int run_conversion(const CommandLine& options, const FlacApi* flac);

}  // namespace tq
