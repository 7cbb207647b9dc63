#pragma once
// Checks that a call throws exactly one exception type with one message.

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace quorvel::testing {

template <class Error, class Call>
void expect_error(Call&& call, const std::string& message) {
    try {
        call();
    } catch (const Error& error) {
        EXPECT_EQ(typeid(error), typeid(Error)) << "message: " << error.what();
        EXPECT_EQ(std::string(error.what()), message);
        return;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected " << typeid(error).name() << ": " << error.what()
                      << "\nexpected: " << message;
        return;
    }
    ADD_FAILURE() << "nothing thrown, expected: " << message;
}

}  // namespace quorvel::testing
