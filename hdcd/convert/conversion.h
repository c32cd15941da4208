// A conversion run from its command line: the checks (the EAC in-place
// case among them), the HDCD pre-check and the choice of job.
#pragma once

namespace tq::hdcd {

// Returns the process exit code: 0 done; 1 usage, argument, EAC, tag, job
// or pre-check errors; 2 no HDCD in the input; 130 Ctrl+C in the pre-check.
int run_conversion(int argc, char** argv);

}  // namespace tq::hdcd
