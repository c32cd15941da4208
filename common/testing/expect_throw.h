// Checks that a call throws exactly the expected exception type with exactly
// the expected message (the messages are part of the programs' interfaces).
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace tq::testing {

template <typename Expected, typename Call>
void expect_throw_message(Call&& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no exception; expected \"" << message << "\"";
    } catch (const Expected& e) {
        EXPECT_EQ(typeid(e), typeid(Expected)) << "\"" << e.what() << "\"";
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception type " << typeid(e).name() << ": \"" << e.what() << "\"; expected \""
                      << message << "\"";
    }
}

}  // namespace tq::testing
