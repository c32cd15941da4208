// The informational commands as the built program answers them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/process.h"

namespace {

using tq::testing::run_process;

tq::testing::ProcessResult run_hdcd(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TQ_HDCD_EXE);
    return run_process(arguments);
}

TEST(InformationalCommands, VersionIsOneLine) {
    const auto result = run_hdcd({"--version"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "TQ-HDCD 1.0.1.0\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
