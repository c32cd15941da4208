/*
 * Checks the project's number parsers for std::sto*-style behaviour: partial parses report how far
 * they got, and bad or out-of-range input throws with a fixed message.
 */
#include "numeric/number_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Runs fn and returns the message of any std::exception it throws, or an empty string when it
// returns normally, so an expected message cannot match when nothing is thrown.
template <typename Fn>
std::string error_of(Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(NumberParse, StodLikeTheStandardLibrary) {
    std::size_t used = 0;
    EXPECT_EQ(tq::num::parse_stod(" 1411.2kbps", &used), 1411.2);
    // The count includes the skipped leading space: one space plus the six characters of "1411.2".
    EXPECT_EQ(used, 7u);
    EXPECT_EQ(tq::num::parse_stod("0x10"), 16.0);
    EXPECT_TRUE(std::isinf(tq::num::parse_stod("inf")));
    EXPECT_TRUE(std::isnan(tq::num::parse_stod("nan")));
    EXPECT_EQ(error_of([] { tq::num::parse_stod("abc"); }), "invalid stod argument");
    EXPECT_EQ(error_of([] { tq::num::parse_stod(""); }), "invalid stod argument");
    EXPECT_EQ(error_of([] { tq::num::parse_stod("1e999"); }), "stod argument out of range");
}

TEST(NumberParse, StoiAndStoul) {
    EXPECT_EQ(tq::num::parse_stoi("48000Hz"), 48000);
    EXPECT_EQ(tq::num::parse_stoi("  -12"), -12);
    EXPECT_EQ(error_of([] { tq::num::parse_stoi("x1"); }), "invalid stoi argument");
    // This is one past the largest 32-bit int.
    EXPECT_EQ(error_of([] { tq::num::parse_stoi("2147483648"); }), "stoi argument out of range");
    EXPECT_EQ(tq::num::parse_stoul("448k"), 448u);
    EXPECT_EQ(tq::num::parse_stoul("4294967295"), 4294967295u);
    // This is one past the largest 32-bit unsigned value.
    EXPECT_EQ(error_of([] { tq::num::parse_stoul("4294967296"); }), "stoul argument out of range");
    // A minus sign is rejected by the unsigned parser rather than wrapped.
    EXPECT_EQ(error_of([] { tq::num::parse_stoul(" -1"); }), "invalid stoul argument");
    EXPECT_EQ(error_of([] { tq::num::parse_stoul("k"); }), "invalid stoul argument");
}

}  // namespace
