// The whole of one tq-ac3 run: informational commands, options and checks,
// banner, one processing path, the exit code (0 success, 1 usage, 2 any
// failure, printed as "Error: <message>" on standard error).
#pragma once

namespace tq::ac3 {

int run_tq_ac3(int argc, char** argv);

}  // namespace tq::ac3
