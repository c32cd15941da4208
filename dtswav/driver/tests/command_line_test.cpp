/*
 * Checks that output_extension_lower gives a path's last extension lower-cased with its dot, or
 * empty when none.
 */
#include <gtest/gtest.h>

#include "dtswav/driver/command_line.h"

namespace tq::dtswav {
namespace {

TEST(OutputExtension, LowerCasesAndKeepsTheDot) {
    EXPECT_EQ(output_extension_lower("a/b.DTS"), ".dts");
    EXPECT_EQ(output_extension_lower("a/b"), "");
    EXPECT_EQ(output_extension_lower("x.tar.MkA"), ".mka");
}

}  // namespace
}  // namespace tq::dtswav
