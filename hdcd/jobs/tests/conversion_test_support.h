// Running the built tq-hdcd in the conversion tests.
#pragma once

#include <string>
#include <vector>

#include "testing/process.h"

namespace conversion_test {

inline tq::testing::ProcessResult run_hdcd(std::vector<std::string> arguments,
                                           const tq::testing::ProcessOptions& options = {}) {
    arguments.insert(arguments.begin(), TQ_HDCD_EXE);
    return tq::testing::run_process(arguments, options);
}

}  // namespace conversion_test
